#include "basketeer/pipeline/PhonePool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "basketeer/cache/ProductCache.h"
#include "basketeer/pipeline/SearchStage.h"
#include "basketeer/pipeline/SectionHeaders.h"
#include "platform/Text.h"

namespace basketeer {

namespace {

// Stands between a phone's tasks and its runner: once a task shows that the phone is gone, no
// further task is started on it, so that a visit under way ends at once.
class WatchedPhone final : public PhoneTaskRunner {
public:
    explicit WatchedPhone(PhoneTaskRunner& runner) : runner_(runner) {}

    TaskResult execute(const PhoneTask& task) override {
        if (failure) {
            TaskResult skipped;
            skipped.error = *failure;
            return skipped;
        }
        auto result = runner_.execute(task);
        failure = phoneFailure(result);
        return result;
    }

    std::optional<std::string> failure;

private:
    PhoneTaskRunner& runner_;
};

// Takes what a phone printed so far and empties its output.
std::string takeOutput(std::ostringstream& output) {
    auto text = output.str();
    output.str({});
    output.clear();
    return text;
}

// What a phone's thread hands to the calling thread.
struct Event {
    // refused: a standing refusal of the model service; no phone starts another task.
    enum class Kind { visited, phoneLeft, interrupted, refused, prepared } kind = Kind::visited;
    std::size_t phone = 0;
    std::size_t index = 0;         // the product
    Visit visit = Visit::recovered;
    std::string block;             // the product's lines, whole
    std::string details;           // the product's new details, when the visit finished
    std::optional<std::string> toCache;
    std::string cause;             // why the phone left
    std::vector<AgentRun> runs;
};

// The state the phones' threads and the calling thread share; guarded by `mutex`.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::size_t> pending;  // products waiting for a phone, in list order
    std::deque<Event> events;
    std::size_t busy = 0;     // phones on a product
    std::size_t working = 0;  // phones whose thread has not ended
    bool stop = false;        // Ctrl-C or a standing refusal: no product is started any more
};

// A phone brought to the result list while the first recorded it joins once it is there.
bool join(Board& board, std::size_t phoneIndex, PhonePreparation* preparation) {
    if (preparation == nullptr || phoneIndex == 0) return true;
    const auto& outcome = preparation->outcome(phoneIndex - 1);
    Event event;
    event.kind = outcome.interrupted      ? Event::Kind::interrupted
                 : outcome.serviceRefused ? Event::Kind::refused
                 : outcome.ready          ? Event::Kind::prepared
                                          : Event::Kind::phoneLeft;
    event.phone = phoneIndex;
    event.block = outcome.block;
    event.cause = outcome.cause;
    event.runs = outcome.runs;
    std::lock_guard lock(board.mutex);
    if (outcome.interrupted || outcome.serviceRefused) board.stop = true;
    board.events.push_back(std::move(event));
    board.changed.notify_all();
    return outcome.ready;
}

void work(Board& board, const PoolPhone& phone, std::size_t phoneIndex, PhonePreparation* preparation,
          const std::vector<Product>& products, const std::optional<runrecord::RunGroup>& group) {
    for (bool ready = join(board, phoneIndex, preparation); ready;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(board.mutex);
            // An empty queue is not the end while another phone is busy: its product may come back.
            board.changed.wait(lock, [&] { return board.stop || !board.pending.empty() || board.busy == 0; });
            if (board.stop || board.pending.empty()) break;
            index = board.pending.front();
            board.pending.pop_front();
            ++board.busy;
        }

        Product product = products[index];
        WatchedPhone watched(phone.runner);
        LoggingTaskRunner runs(watched);
        runs.setGroup(group);
        takeOutput(phone.output);
        phone.output << productLine(index, products.size(), product.name) << phoneLine(phone.name) << "\n"
                     << std::flush;
        Event event;
        event.phone = phoneIndex;
        event.index = index;
        event.visit = visitProduct(runs, product, productPosition(index, products.size()),
                                   [&](const std::string& text) { event.toCache = text; }, phone.output);
        event.block = takeOutput(phone.output);
        event.details = product.productDetailInfo;
        event.runs = runs.runs();
        if (event.visit == Visit::interrupted) {
            event.kind = Event::Kind::interrupted;
        } else if (event.visit == Visit::serviceRefused) {
            event.kind = Event::Kind::refused;
        } else if (watched.failure) {
            // An unfinished block is not shown: the product's block comes whole from another phone.
            event.kind = Event::Kind::phoneLeft;
            event.cause = *watched.failure;
            event.block.clear();
        }

        std::lock_guard lock(board.mutex);
        --board.busy;
        const auto kind = event.kind;
        if (kind == Event::Kind::interrupted || kind == Event::Kind::refused) board.stop = true;
        // The product was not done: the next free phone takes it, before the ones after it.
        if (kind == Event::Kind::phoneLeft) board.pending.push_front(index);
        board.events.push_back(std::move(event));
        board.changed.notify_all();
        if (kind == Event::Kind::phoneLeft) break;
    }
    std::lock_guard lock(board.mutex);
    --board.working;
    board.changed.notify_all();
}

}  // namespace

std::optional<std::string> phoneFailure(const TaskResult& result) {
    if (result.succeeded || result.interrupted || !result.phoneGone) return std::nullopt;
    return result.cause.value_or(result.error.value_or(""));
}

std::string phoneLine(std::string_view name) { return " 手机: " + std::string(name); }

std::string progressLine(std::size_t done, std::size_t total) {
    return "进度: 已完成 " + std::to_string(done) + "/" + std::to_string(total);
}

std::string phoneLeavesLine(std::string_view name, std::string_view cause) {
    return "⚠ 手机 " + std::string(name) + " 出错，不再使用: " + std::string(cause);
}

std::string preparationLine(std::string_view name) { return "[手机 " + std::string(name) + "] 进入搜索页并搜索"; }

struct PhonePreparation::Work {
    explicit Work(const std::vector<PoolPhone>& given) : phones(given) {}
    const std::vector<PoolPhone> phones;  // the threads' own copy: the caller's list may be gone
    std::vector<Outcome> outcomes;
    std::vector<std::thread> threads;
};

PhonePreparation::PhonePreparation(const std::vector<PoolPhone>& phones, std::string keyword,
                                   std::string deliveryOption, std::optional<runrecord::RunGroup> group)
    : work_(std::make_unique<Work>(phones)) {
    work_->outcomes.resize(phones.size());
    for (std::size_t i = 0; i < phones.size(); ++i) {
        // Each thread writes its own outcome only, and only the phone it was given.
        work_->threads.emplace_back([&phone = work_->phones[i], &outcome = work_->outcomes[i], keyword, deliveryOption, group] {
            LoggingTaskRunner runs(phone.runner);
            runs.setGroup(group);
            takeOutput(phone.output);
            phone.output << preparationLine(phone.name) << "\n" << std::flush;
            auto result = enterSearchPage(runs, phone.output);
            if (result.succeeded) {
                phone.output << "\n" << std::flush;
                result = performSearchAndApplyDeliveryOption(runs, phone.output, keyword, deliveryOption);
            }
            outcome.ready = result.succeeded;
            outcome.interrupted = result.interrupted;
            outcome.serviceRefused = result.serviceRefused;
            if (!result.succeeded) outcome.cause = phoneFailure(result).value_or(result.error.value_or(""));
            outcome.block = takeOutput(phone.output);
            outcome.runs = runs.runs();
        });
    }
}

PhonePreparation::~PhonePreparation() {
    for (auto& thread : work_->threads)
        if (thread.joinable()) thread.join();
}

const PhonePreparation::Outcome& PhonePreparation::outcome(std::size_t i) {
    if (work_->threads[i].joinable()) work_->threads[i].join();
    return work_->outcomes[i];
}

StageEnd fetchDetailsOnPhones(const std::vector<PoolPhone>& phones, PhonePreparation* preparation,
                              std::vector<Product>& products, std::ostream& console, const std::string& cacheDir,
                              platform::Clock& clock, LoggingTaskRunner& log) {
    printVisionModelSection(console, "深度穿透，获取详细信息");
    // Only this thread reads and writes the cache, so its file has one writer.
    ProductCache cache(cacheDir, kCacheLifetimeHours, console, clock);
    const auto total = products.size();
    std::size_t done = 0;
    Board board;
    for (std::size_t i = 0; i < total; ++i) {
        if (auto cached = cache.get(products[i].name)) {
            console << productLine(i, total, products[i].name) << " ✓ 使用缓存\n";
            products[i].productDetailInfo = cached->record;
            console << progressLine(++done, total) << "\n" << std::flush;
        } else {
            board.pending.push_back(i);
        }
    }
    if (board.pending.empty()) return StageEnd::completed;

    // The phones read this copy; `products` changes only here, as their visits end.
    const std::vector<Product> snapshot = products;
    const auto group = log.group();
    bool interrupted = false;
    bool refused = false;
    std::vector<std::thread> threads;
    board.working = phones.size();
    for (std::size_t p = 0; p < phones.size(); ++p)
        threads.emplace_back(work, std::ref(board), std::cref(phones[p]), p, preparation, std::cref(snapshot), std::cref(group));

    std::unique_lock lock(board.mutex);
    for (;;) {
        board.changed.wait(lock, [&] { return !board.events.empty() || board.working == 0; });
        if (board.events.empty()) break;
        auto event = std::move(board.events.front());
        board.events.pop_front();
        lock.unlock();
        auto& product = products[event.index];
        switch (event.kind) {
        case Event::Kind::visited:
            console << event.block << std::flush;
            if (event.toCache) cache.set(product.name, *event.toCache, "");
            if (event.visit == Visit::finished) product.productDetailInfo = event.details;
            console << progressLine(++done, total) << "\n" << std::flush;
            break;
        case Event::Kind::prepared:
            console << event.block << "\n" << std::flush;
            break;
        case Event::Kind::phoneLeft:
            if (!event.block.empty()) console << event.block << "\n";  // a preparation that failed
            console << phoneLeavesLine(phones[event.phone].name, event.cause) << "\n" << std::flush;
            break;
        case Event::Kind::interrupted:
            interrupted = true;
            break;
        case Event::Kind::refused:
            // What the phone did up to the refusal; the run ends with its cause.
            console << event.block << std::flush;
            refused = true;
            break;
        }
        log.append(event.runs);
        lock.lock();
    }
    lock.unlock();
    for (auto& thread : threads) thread.join();
    if (interrupted) return StageEnd::interrupted;
    return refused ? StageEnd::serviceRefused : StageEnd::completed;
}

}  // namespace basketeer
