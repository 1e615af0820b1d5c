/*
 * Drives the agent through one product's pages in a fixed order of tasks and turns each task's
 * result into how the visit, and then the stage, goes on. visitPages runs the tasks in turn, and
 * stopAfter decides after each one whether to stop or continue. visitProduct adds the recovery
 * task after a failed step. fetchDetailsForEachCandidateProduct walks the list: it serves cached
 * products directly and gives every visit a store callback that writes to the ProductCache. The
 * first task's classification picks which image instruction runs later, and the product's details
 * change only after its page has been left.
 */
#include "basketeer/pipeline/DetailStage.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "basketeer/cache/ProductCache.h"
#include "basketeer/pipeline/Instructions.h"
#include "basketeer/pipeline/SectionHeaders.h"

namespace basketeer {

namespace {

// The internal result of visitPages; visitProduct answers only needsRecovery with the recovery
// task, and maps each other value straight onto Visit.
enum class Step { finished, needsRecovery, interrupted, serviceRefused };

// The first task's answer: {"result_bool": true} marks processed food; anything else does not.
bool isProcessedFood(const TaskResult& classification) {
    // A missing member, or a non-boolean value such as the string "true", counts as not processed
    // food, which picks the all-image-text instruction.
    const auto* flag = classification.finishMember("result_bool");
    return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

// Runs a visit's tasks, each labelled with the product's place and its own step.
class Visitor {
public:
    // Copies the name and position, but holds the runner by reference, so the runner must outlive
    // the Visitor.
    Visitor(PhoneTaskRunner& runner, const Product& product, std::string_view position)
        : runner_(runner), product_(product.name), position_(position) {}

    TaskResult run(std::string_view instruction, std::string_view step) {
        // The task's stage joins position and step, e.g. "2/5 进入商品信息页面", so each line of the
        // agent's trace names both.
        return runner_.execute({std::string(instruction), position_ + " " + std::string(step), product_, std::nullopt});
    }

private:
    PhoneTaskRunner& runner_;
    std::string product_;
    std::string position_;
};

// How a visit goes on after one of its tasks; none: with its next task.
std::optional<Step> stopAfter(const TaskResult& result) {
    // The order matters: a task that was interrupted and also failed ends the visit as interrupted
    // instead of starting recovery.
    if (result.interrupted) return Step::interrupted;
    if (result.serviceRefused) return Step::serviceRefused;
    if (!result.succeeded) return Step::needsRecovery;
    return std::nullopt;
}

// Stops at the first failed task, except the image task: its failure only prints a warning, and
// the visit still leaves the page.
Step visitPages(Visitor& visit, Product& product, const std::function<void(const std::string&)>& store,
                std::ostream& console) {
    console << " →进入商品信息页面\n" << std::flush;
    const auto classification = visit.run(enterProductPageInstruction(product.name), "进入商品信息页面");
    if (auto stop = stopAfter(classification)) return *stop;

    console << " 获取商品价格、商品评价等信息\n" << std::flush;
    const auto priceAndReviews = visit.run(priceAndReviewsInstruction(), "获取商品价格、商品评价等信息");
    if (auto stop = stopAfter(priceAndReviews)) return *stop;

    console << " 进入图片浏览器\n" << std::flush;
    if (auto stop = stopAfter(visit.run(openImageViewerInstruction(), "进入图片浏览器"))) return *stop;

    console << " 获取商品详情信息\n" << std::flush;
    // A successful classification without result_bool also gets the all-image-text instruction.
    const auto images = visit.run(productImagesInstruction(isProcessedFood(classification)), "获取商品详情信息");
    // Unlike the other tasks, a failed image task does not ask for recovery; only an interruption
    // or a refusal stops the visit here.
    if (images.interrupted) return Step::interrupted;
    if (images.serviceRefused) return Step::serviceRefused;

    // Starts from the product's current details, so a failed read leaves them unchanged.
    std::string detailInfo = product.productDetailInfo;
    if (!images.succeeded) {
        console << " ⚠ 获取失败\n";
    } else {
        const auto priceText = priceAndReviews.record.value_or("");
        const auto detailText = images.record.value_or("");
        // With price "¥39.9" and image text "配料…", detailInfo becomes "¥39.9\n配料…"; if either part
        // is empty, no newline is inserted.
        detailInfo = priceText;
        if (!priceText.empty() && !detailText.empty()) detailInfo += "\n";
        detailInfo += detailText;
        // Only a visit that read the images is worth keeping; otherwise the next run tries again.
        if (!detailText.empty()) store(detailInfo);
        else console << " ⚠ 获取失败\n";
    }

    console << " ←退出商品信息页面\n" << std::flush;
    // If leaving the page fails, the details may already be cached through store, but
    // productDetailInfo stays as it was and recovery follows.
    if (auto stop = stopAfter(visit.run(leaveProductPageInstruction(), "退出商品信息页面"))) return *stop;
    console << "\n";
    // Assigned only after the product page was left, so the product keeps its old details unless
    // the visit finished.
    product.productDetailInfo = detailInfo;
    return Step::finished;
}

}  // namespace

std::string productPosition(std::size_t index, std::size_t total) {
    return std::to_string(index + 1) + "/" + std::to_string(total);
}

std::string productLine(std::size_t index, std::size_t total, std::string_view name) {
    return "[" + productPosition(index, total) + "] " + std::string(name) + "\n";
}

Visit visitProduct(PhoneTaskRunner& runner, Product& product, std::string_view position,
                   const std::function<void(const std::string&)>& store, std::ostream& console) {
    Visitor visit(runner, product, position);
    const auto step = visitPages(visit, product, store, console);
    if (step == Step::interrupted) return Visit::interrupted;
    // The recovery would meet the same refusal.
    if (step == Step::serviceRefused) return Visit::serviceRefused;
    if (step == Step::finished) return Visit::finished;
    // Reached only for needsRecovery.
    console << " ⚠ 尝试恢复到搜索结果列表页面\n" << std::flush;
    // Whatever the recovery achieves, the next product is tried.
    const auto recovery = visit.run(recoveryInstruction(), "尝试恢复到搜索结果列表页面");
    if (recovery.interrupted) return Visit::interrupted;
    if (recovery.serviceRefused) return Visit::serviceRefused;
    return Visit::recovered;
}

StageEnd fetchDetailsForEachCandidateProduct(PhoneTaskRunner& runner, std::vector<Product>& products,
                                             std::ostream& console, const std::string& cacheDir,
                                             platform::Clock& clock) {
    printVisionModelSection(console, "深度穿透，获取详细信息");
    ProductCache cache(cacheDir, kCacheLifetimeHours, console, clock);

    const auto count = products.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto& product = products[i];
        console << productLine(i, count, product.name) << std::flush;

        if (auto cached = cache.get(product.name)) {
            console << " ✓ 使用缓存\n" << std::flush;
            // A cache hit replaces the details without any phone task, and the loop moves on to
            // the next product.
            product.productDetailInfo = cached->record;
            continue;
        }

        // Captures the cache and the product by reference; the lambda is used only within this
        // iteration's visit, and it passes an empty third argument to set.
        const auto store = [&](const std::string& details) { cache.set(product.name, details, ""); };
        const auto visit = visitProduct(runner, product, productPosition(i, count), store, console);
        // Finished and recovered visits both move on to the next product, so a single failed
        // product never ends the loop early.
        if (visit == Visit::interrupted) return StageEnd::interrupted;
        if (visit == Visit::serviceRefused) return StageEnd::serviceRefused;
    }
    return StageEnd::completed;
}

}  // namespace basketeer
