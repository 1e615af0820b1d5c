#include "basketeer/pipeline/DetailStage.h"

#include <cstdint>
#include <string_view>

#include "basketeer/cache/ProductCache.h"
#include "basketeer/pipeline/Instructions.h"
#include "basketeer/pipeline/SectionHeaders.h"

namespace basketeer {

namespace {

enum class Step { finished, needsRecovery, interrupted };

// The first task's answer: {"result_bool": true} marks processed food; anything else does not.
bool isProcessedFood(const TaskResult& classification) {
    const auto* flag = classification.finishMember("result_bool");
    return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

Step visitPages(PhoneTaskRunner& executor, Product& product, const std::function<void(const std::string&)>& store,
                std::ostream& console) {
    console << " →进入商品信息页面\n" << std::flush;
    const auto classification = executor.execute(enterProductPageInstruction(product.name));
    if (classification.interrupted) return Step::interrupted;
    if (!classification.success) return Step::needsRecovery;

    console << " 获取商品价格、商品评价等信息\n" << std::flush;
    const auto priceAndReviews = executor.execute(std::string(priceAndReviewsInstruction()));
    if (priceAndReviews.interrupted) return Step::interrupted;
    if (!priceAndReviews.success) return Step::needsRecovery;

    console << " 进入图片浏览器\n" << std::flush;
    const auto viewer = executor.execute(std::string(openImageViewerInstruction()));
    if (viewer.interrupted) return Step::interrupted;
    if (!viewer.success) return Step::needsRecovery;

    console << " 获取商品详情信息\n" << std::flush;
    const auto images = executor.execute(std::string(productImagesInstruction(isProcessedFood(classification))));
    if (images.interrupted) return Step::interrupted;

    std::string detailInfo = product.productDetailInfo;
    if (!images.success) {
        console << " ⚠ 获取失败\n";
    } else {
        const auto priceText = priceAndReviews.record.value_or("");
        const auto detailText = images.record.value_or("");
        detailInfo = priceText;
        if (!priceText.empty() && !detailText.empty()) detailInfo += "\n";
        detailInfo += detailText;
        // Only a visit that read the images is worth keeping; otherwise the next run tries again.
        if (!detailText.empty()) store(detailInfo);
        else console << " ⚠ 获取失败\n";
    }

    console << " ←退出商品信息页面\n" << std::flush;
    const auto leave = executor.execute(std::string(leaveProductPageInstruction()));
    if (leave.interrupted) return Step::interrupted;
    if (!leave.success) return Step::needsRecovery;
    console << "\n";
    product.productDetailInfo = detailInfo;
    return Step::finished;
}

}  // namespace

Visit visitProduct(PhoneTaskRunner& executor, Product& product, const std::function<void(const std::string&)>& store,
                   std::ostream& console) {
    const auto step = visitPages(executor, product, store, console);
    if (step == Step::interrupted) return Visit::interrupted;
    if (step == Step::finished) return Visit::finished;
    console << " ⚠ 尝试恢复到搜索结果列表页面\n" << std::flush;
    // Whatever the recovery achieves, the next product is tried.
    if (executor.execute(std::string(recoveryInstruction())).interrupted) return Visit::interrupted;
    return Visit::recovered;
}

StageEnd fetchDetailsForEachCandidateProduct(PhoneTaskRunner& executor, std::vector<Product>& products,
                                             std::ostream& console, const std::string& cacheDir,
                                             platform::Clock& clock) {
    printVisionModelSection(console, "深度穿透，获取详细信息");
    ProductCache cache(cacheDir, kCacheLifetimeHours, console, clock);

    const auto count = products.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto& product = products[i];
        console << "[" << i + 1 << "/" << count << "] " << product.name << "\n" << std::flush;

        if (auto cached = cache.get(product.name)) {
            console << " ✓ 使用缓存\n" << std::flush;
            product.productDetailInfo = cached->record;
            continue;
        }

        const auto store = [&](const std::string& details) { cache.set(product.name, details, ""); };
        if (visitProduct(executor, product, store, console) == Visit::interrupted) return StageEnd::interrupted;
    }
    return StageEnd::completed;
}

}  // namespace basketeer
