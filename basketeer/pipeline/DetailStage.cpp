#include "basketeer/pipeline/DetailStage.h"

#include <cstdint>
#include <string_view>

#include "basketeer/cache/ProductCache.h"
#include "basketeer/pipeline/Instructions.h"
#include "basketeer/pipeline/SectionHeaders.h"

namespace basketeer {

namespace {

constexpr std::int64_t kCacheLifetimeHours = 24;

enum class Visit { finished, needsRecovery, interrupted };

// The first task's answer: {"result_bool": true} marks processed food; anything else does not.
bool isProcessedFood(const TaskResult& classification) {
    const auto* flag = classification.finishMember("result_bool");
    return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

Visit visitProduct(PhoneTaskRunner& executor, Product& product, ProductCache& cache, std::ostream& console) {
    console << " →进入商品信息页面\n" << std::flush;
    const auto classification = executor.execute(enterProductPageInstruction(product.name));
    if (classification.interrupted) return Visit::interrupted;
    if (!classification.success) return Visit::needsRecovery;

    console << " 获取商品价格、商品评价等信息\n" << std::flush;
    const auto priceAndReviews = executor.execute(std::string(priceAndReviewsInstruction()));
    if (priceAndReviews.interrupted) return Visit::interrupted;
    if (!priceAndReviews.success) return Visit::needsRecovery;

    console << " 进入图片浏览器\n" << std::flush;
    const auto viewer = executor.execute(std::string(openImageViewerInstruction()));
    if (viewer.interrupted) return Visit::interrupted;
    if (!viewer.success) return Visit::needsRecovery;

    console << " 获取商品详情信息\n" << std::flush;
    const auto images = executor.execute(std::string(productImagesInstruction(isProcessedFood(classification))));
    if (images.interrupted) return Visit::interrupted;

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
        if (!detailText.empty()) cache.set(product.name, detailInfo, "");
        else console << " ⚠ 获取失败\n";
    }

    console << " ←退出商品信息页面\n" << std::flush;
    const auto leave = executor.execute(std::string(leaveProductPageInstruction()));
    if (leave.interrupted) return Visit::interrupted;
    if (!leave.success) return Visit::needsRecovery;
    console << "\n";
    product.productDetailInfo = detailInfo;
    return Visit::finished;
}

}  // namespace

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

        const auto visit = visitProduct(executor, product, cache, console);
        if (visit == Visit::interrupted) return StageEnd::interrupted;
        if (visit == Visit::needsRecovery) {
            console << " ⚠ 尝试恢复到搜索结果列表页面\n" << std::flush;
            // Whatever the recovery achieves, the next product is tried.
            if (executor.execute(std::string(recoveryInstruction())).interrupted) return StageEnd::interrupted;
        }
    }
    return StageEnd::completed;
}

}  // namespace basketeer
