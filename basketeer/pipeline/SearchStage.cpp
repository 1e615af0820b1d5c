#include "basketeer/pipeline/SearchStage.h"

#include <string>

#include "basketeer/pipeline/Instructions.h"
#include "basketeer/pipeline/SectionHeaders.h"

namespace basketeer {

TaskResult enterSearchPage(PhoneTaskRunner& executor, std::ostream& console) {
    printVisionModelSection(console, "进入搜索页");
    return executor.execute(std::string(enterSearchPageInstruction()));
}

TaskResult performSearchAndApplyDeliveryOption(PhoneTaskRunner& executor, std::ostream& console,
                                               std::string_view keyword, std::string_view deliveryOption) {
    printVisionModelSection(console, "搜索商品");
    return executor.execute(searchInstruction(keyword, deliveryOption));
}

TaskResult recordProductList(PhoneTaskRunner& executor, std::ostream& console) {
    printVisionModelSection(console, "记录搜索结果列表信息");
    return executor.execute(std::string(recordProductListInstruction()));
}

}  // namespace basketeer
