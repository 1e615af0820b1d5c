/*
 * Forwards every request unchanged to the borrowed model, and passes the usage of each reply that
 * arrived to platform::addTokens with the running total; failed requests add nothing.
 */
#include "basketeer/analysis/CountingAnalysisModel.h"

namespace basketeer {

AnalysisResult CountingAnalysisModel::chatCompletions(const std::vector<ChatMessage>& messages, double temperature,
                                                      int maxTokens, const StreamCallback& streamCallback) {
    auto result = model_.chatCompletions(messages, temperature, maxTokens, streamCallback);
    if (result.reply) platform::addTokens(total_, result.reply->usage);
    return result;
}

}  // namespace basketeer
