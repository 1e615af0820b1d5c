#pragma once
#include <optional>
#include <vector>

#include "basketeer/analysis/AnalysisModel.h"
#include "platform/TokenUsage.h"

namespace basketeer {

// Stands between the stages and the analysis model: passes every request on unchanged and sums
// the token usage the replies report. Borrows the model.
class CountingAnalysisModel final : public AnalysisModel {
public:
    explicit CountingAnalysisModel(AnalysisModel& model) : model_(model) {}

    AnalysisResult chatCompletions(const std::vector<ChatMessage>& messages, double temperature, int maxTokens,
                                   const StreamCallback& streamCallback = {}) override;

    // None until a reply reported usage.
    const std::optional<platform::TokenUsage>& totalTokens() const { return total_; }

private:
    AnalysisModel& model_;
    std::optional<platform::TokenUsage> total_;
};

}  // namespace basketeer
