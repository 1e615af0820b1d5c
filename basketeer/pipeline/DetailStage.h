#pragma once
#include <functional>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include "basketeer/analysis/Product.h"
#include "basketeer/phone/PhoneTaskRunner.h"
#include "platform/Clock.h"

namespace basketeer {

enum class StageEnd { completed, interrupted };

enum class Visit { finished, recovered, interrupted };

// How long a product's collected details stay in the cache.
inline constexpr std::int64_t kCacheLifetimeHours = 24;

// One product's visit: its page, price and reviews, image viewer, image text, and back to the list;
// after a failed task the recovery task instead (finished: the visit came back through the list
// page; recovered: the recovery ran, whatever it achieved). `store` receives the details worth
// caching as soon as they are read. The product's productDetailInfo is replaced only when the
// visit finished. Writes its progress lines to `console`.
Visit visitProduct(PhoneTaskRunner& executor, Product& product, const std::function<void(const std::string&)>& store,
                   std::ostream& console);

// Visits each candidate's product page through the agent and replaces its productDetailInfo with
// the price, review and image text found there. Products seen within the cache's lifetime are
// served from the cache in cacheDir without a task. A failed product is left as it was and the
// phone is sent back to the result list; no failure ends the stage, only Ctrl-C during a task does.
StageEnd fetchDetailsForEachCandidateProduct(PhoneTaskRunner& executor, std::vector<Product>& products,
                                             std::ostream& console, const std::string& cacheDir,
                                             platform::Clock& clock);

}  // namespace basketeer
