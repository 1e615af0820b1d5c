#pragma once
#include <functional>
#include <ostream>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/analysis/Product.h"
#include "basketeer/phone/PhoneTaskRunner.h"
#include "platform/Clock.h"

namespace basketeer {

// serviceRefused: a task met a standing refusal of the model service, which every further task
// would meet too; the stage stopped there (see TaskResult::serviceRefused).
enum class StageEnd { completed, interrupted, serviceRefused };

enum class Visit { finished, recovered, interrupted, serviceRefused };

// How long a product's collected details stay in the cache.
inline constexpr std::int64_t kCacheLifetimeHours = 24;

// One product's visit: its page, price and reviews, image viewer, image text, and back to the list;
// after a failed task the recovery task instead (finished: the visit came back through the list
// page; recovered: the recovery ran, whatever it achieved). `store` receives the details worth
// caching as soon as they are read. The product's productDetailInfo is replaced only when the
// visit finished. Writes its progress lines to `console`. `position` ("2/5") is the product's place
// in the list; each task carries it in its stage, and the product's name.
Visit visitProduct(PhoneTaskRunner& runner, Product& product, std::string_view position,
                   const std::function<void(const std::string&)>& store, std::ostream& console);

// "2/5": the product at `index` (from 0) of `total`.
std::string productPosition(std::size_t index, std::size_t total);
// "[2/5] 酸奶\n": the line that opens a product's part of the console.
std::string productLine(std::size_t index, std::size_t total, std::string_view name);

// Visits each candidate's product page through the agent and replaces its productDetailInfo with
// the price, review and image text found there. Products seen within the cache's lifetime are
// served from the cache in cacheDir without a task. A failed product is left as it was and the
// phone is sent back to the result list; no failure ends the stage, only Ctrl-C during a task or a
// standing refusal of the model service does.
StageEnd fetchDetailsForEachCandidateProduct(PhoneTaskRunner& runner, std::vector<Product>& products,
                                             std::ostream& console, const std::string& cacheDir,
                                             platform::Clock& clock);

}  // namespace basketeer
