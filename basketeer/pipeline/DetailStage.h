#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "basketeer/analysis/Product.h"
#include "basketeer/phone/PhoneTaskRunner.h"
#include "platform/Clock.h"

namespace basketeer {

enum class StageEnd { completed, interrupted };

// Visits each candidate's product page through the agent and replaces its productDetailInfo with
// the price, review and image text found there. Products seen within the cache's lifetime are
// served from the cache in cacheDir without a task. A failed product is left as it was and the
// phone is sent back to the result list; no failure ends the stage, only Ctrl-C during a task does.
StageEnd fetchDetailsForEachCandidateProduct(PhoneTaskRunner& executor, std::vector<Product>& products,
                                             std::ostream& console, const std::string& cacheDir,
                                             platform::Clock& clock);

}  // namespace basketeer
