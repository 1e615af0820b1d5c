/*
 * Runs the three search-phase agent tasks. Each one goes through a helper that writes its section
 * header to the console and then hands the runner one request built from the instruction text and
 * the section name. The functions share no state, so the caller orders them and judges each
 * TaskResult.
 */
#include "basketeer/pipeline/SearchStage.h"

#include <string>

#include "basketeer/pipeline/Instructions.h"
#include "basketeer/pipeline/SectionHeaders.h"

namespace basketeer {

namespace {

// A stage of one task: its section header, then the task, labelled with the section's name.
TaskResult runSection(PhoneTaskRunner& runner, std::ostream& console, std::string_view section,
                      std::string_view instruction) {
    printVisionModelSection(console, section);
    // The section name is used twice, as the printed header and as the request's second field, so
    // the console and the task carry the same label. The last two fields are left empty.
    return runner.execute({std::string(instruction), std::string(section), std::nullopt, std::nullopt});
}

}  // namespace

TaskResult enterSearchPage(PhoneTaskRunner& runner, std::ostream& console) {
    return runSection(runner, console, "进入搜索页", enterSearchPageInstruction());
}

TaskResult performSearchAndApplyDeliveryOption(PhoneTaskRunner& runner, std::ostream& console,
                                               std::string_view keyword, std::string_view deliveryOption) {
    return runSection(runner, console, "搜索商品", searchInstruction(keyword, deliveryOption));
}

TaskResult recordProductList(PhoneTaskRunner& runner, std::ostream& console) {
    return runSection(runner, console, "记录搜索结果列表信息", recordProductListInstruction());
}

}  // namespace basketeer
