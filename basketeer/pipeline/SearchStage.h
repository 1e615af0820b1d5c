#pragma once
#include <ostream>
#include <string_view>

#include "basketeer/phone/PhoneTaskRunner.h"

namespace basketeer {

// The three agent tasks that bring the store app to the first screen of search results.
// Each writes its section header to the console, then runs one task; failures are the pipeline's to report.
TaskResult enterSearchPage(PhoneTaskRunner& runner, std::ostream& console);
TaskResult performSearchAndApplyDeliveryOption(PhoneTaskRunner& runner, std::ostream& console,
                                               std::string_view keyword, std::string_view deliveryOption);
TaskResult recordProductList(PhoneTaskRunner& runner, std::ostream& console);

}  // namespace basketeer
