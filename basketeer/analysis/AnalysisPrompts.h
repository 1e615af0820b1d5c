#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/analysis/Product.h"

namespace basketeer {

// Every text basketeer sends to the analysis model lives in AnalysisPrompts.cpp, as UTF-8 raw string literals.

// Shared by both analysis stages: who the model is, and what the store's own brand looks like.
extern const std::string_view kExpertPersona;
extern const std::string_view kStoreNote;
// What the model weighs when the user names nothing else (filtering and evaluation).
extern const std::string_view kDefaultDimensions;

// Filtering: parse the recorded result list and set aside products that contradict the preferences.
extern const std::string_view kFilterSystemTail;
extern const std::string_view kFilterRules;
std::string filterSystemPrompt();
std::string filterUserPrompt(std::string_view searchResult, std::string_view requirement,
                             std::string_view preferences);

// Evaluation: score, rank and summarise the candidates with their details.
extern const std::string_view kEvaluationSystemTail;
extern const std::string_view kEvaluationRules;
std::string evaluationSystemPrompt();
std::string evaluationUserPrompt(const std::vector<Product>& products, std::string_view requirement,
                                 std::string_view preferences);

}  // namespace basketeer
