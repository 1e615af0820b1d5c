#pragma once
#include <string_view>

#include "basketeer/phone/PhoneExecutor.h"

namespace basketeer {

// The three agent tasks that bring the store app to the first screen of search results.
// Each writes its section header, then runs one task; failures are the pipeline's to report.
TaskResult enterSearchPage(PhoneTaskRunner& executor);
TaskResult performSearchAndApplyDeliveryOption(PhoneTaskRunner& executor, std::string_view keyword,
                                               std::string_view deliveryOption);
TaskResult recordProductList(PhoneTaskRunner& executor);

}  // namespace basketeer
