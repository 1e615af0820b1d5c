/*
 * Tests the two model-driven steps: picking kept and excluded products out of search text, and
 * scoring the kept products into a recommendation. They also test the JSON helpers that read the
 * model's reply. FakeModel stands in for AnalysisModel and records the last request. Each test
 * scripts a reply and optional stream pieces, then calls parseAndFilterProducts or
 * evaluateAndRecommend with an ostringstream as the console. It then checks the returned result
 * and the recorded request. The console checks show that only streamed pieces, one trailing
 * newline and name-match warnings are ever printed.
 */
#include "basketeer/analysis/ProductAnalyzer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "basketeer/StageFakes.h"
#include "basketeer/analysis/AnalysisPrompts.h"

namespace basketeer {
namespace {

using fakes::modelReply;

// Answers with a scripted reply and remembers what it was asked.
class FakeModel : public AnalysisModel {
public:
    // Passed to fakes::answer on every call. The cases labelled as a failed model call script this
    // as std::nullopt.
    std::optional<AnalysisReply> reply;
    std::vector<std::pair<std::string, bool>> pieces;  // passed to the stream callback when there is one

    // Overwritten on each call, so these fields describe only the most recent request; calls
    // counts all of them.
    std::vector<ChatMessage> messages;
    double temperature = 0;
    int maxTokens = 0;
    bool streamed = false;
    int calls = 0;

    // Records the request first, then replays the scripted pieces in order, but only when a
    // callback was supplied. The reply is returned only after every piece is replayed, so the
    // streaming tests can require the newline to come after all echoed text.
    AnalysisResult chatCompletions(const std::vector<ChatMessage>& sent, double temp, int tokens,
                                   const StreamCallback& streamCallback) override {
        ++calls;
        messages = sent;
        temperature = temp;
        maxTokens = tokens;
        // A default-constructed std::function converts to false, which is how the non-streaming
        // tests see that no callback was passed.
        streamed = static_cast<bool>(streamCallback);
        if (streamCallback) {
            for (const auto& [piece, isReasoning] : pieces) streamCallback(piece, isReasoning);
        }
        return fakes::answer(reply);
    }
};

// Only index, name and price are set; descriptions stay empty. The third milk candidate relies on
// this to show that empty fields still produce their labels in the prompt.
Product candidate(std::string name, std::string price = "", std::int64_t index = 0) {
    Product product;
    product.index = index;
    product.name = std::move(name);
    product.price = std::move(price);
    return product;
}

// Flattens products to names so a whole list, including its order, is compared in one assertion.
std::vector<std::string> names(const std::vector<Product>& products) {
    std::vector<std::string> result;
    for (const auto& product : products) result.push_back(product.name);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Cutting JSON out of replies

TEST(ProductAnalyzerExtractJSON, Table) {
    struct Case {
        const char* label;
        std::string reply;
        std::string expected;
    };
    // Worked examples of the extraction order: a json fence is preferred, and its text is still
    // cut to the braces. An unclosed fence runs to the end, and a second fence ends the first
    // block. Outside fences the cut runs from the first brace to the last, so two objects stay
    // together. With only an opening brace, "text {\"a\": " becomes "{\"a\":" after trimming. With
    // no brace, the reply is only trimmed, and the trimming includes the ideographic space U+3000.
    const std::vector<Case> cases = {
        {"json fence with prose around", "好的，结果如下：\n```json\n{\"a\": 1}\n```\n希望有帮助。", "{\"a\": 1}"},
        {"plain fence with prose around", "结果：\n```\n{\"a\": [1, 2]}\n```\n以上。", "{\"a\": [1, 2]}"},
        {"bare object between sentences", "Here it is: {\"a\": {\"b\": 2}} Done.", "{\"a\": {\"b\": 2}}"},
        {"prose inside the fence", "```json\n说明：{\"a\": 1} 完毕\n```", "{\"a\": 1}"},
        {"unclosed json fence", "```json\n{\"a\": 1}", "{\"a\": 1}"},
        {"second json fence ends the first block", "```json {\"a\":1} ```json {\"b\":2}```", "{\"a\":1}"},
        {"two objects run from first to last brace", "{\"a\": 1}\n{\"b\": 2}", "{\"a\": 1}\n{\"b\": 2}"},
        {"no brace is only trimmed", "  \u3000没有JSON\n", "没有JSON"},
        {"opening brace only", "text {\"a\": ", "{\"a\":"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        // Labels a failure with its case, since every case reports the same assertion line.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(extractJSON(c.reply), c.expected);
    }
}

// Only a single complete JSON object is accepted. Arrays, scalars, empty or truncated text, two
// concatenated objects and a string holding a lone 0xFF byte all yield std::nullopt. This is where
// the two objects that extractJSON keeps together get rejected.
TEST(ProductAnalyzerSafeJSONLoads, ObjectsOnly) {
    const auto object = parseJsonObject(R"({"a": [1, "二"]})");
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ((*object)["a"][1], "二");

    for (const std::string& text : std::vector<std::string>{"[1, 2]", "\"text\"", "42", "", "{\"a\": 1", "{\"a\": 1}\n{\"b\": 2}",
                                   std::string("{\"a\": \"\xff\"}")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseJsonObject(text).has_value());
    }
}

TEST(ProductAnalyzerSafeJSONLoads, DeepNestingDoesNotCrash) {
    // The object wraps 100000 nested empty arrays. The test requires it to parse as valid, so
    // depth alone must neither cause rejection nor crash the parser.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_TRUE(parseJsonObject(deep).has_value());
}

// ---------------------------------------------------------------------------------------------
// Filtering

TEST(ProductAnalyzerFilter, SendsBothMessagesAndPrintsNothingElse) {
    FakeModel model;
    model.reply = modelReply(R"({"filtered_products": []})", std::nullopt);
    std::ostringstream console;
    // Non-streaming and with a valid empty result, so nothing at all may reach the console.
    parseAndFilterProducts(model, console, "商品A ¥10\n商品B ¥20", "牛奶", "无糖", /*streaming=*/false);
    const std::string err = console.str();

    EXPECT_EQ(err, "");  // the section header is the pipeline's
    EXPECT_FALSE(model.streamed);
    EXPECT_DOUBLE_EQ(model.temperature, 0.3);
    // The filter step uses a 2048-token limit, half of the 4096 the evaluation step uses; both use
    // temperature 0.3.
    EXPECT_EQ(model.maxTokens, 2048);
    ASSERT_EQ(model.messages.size(), 2u);
    EXPECT_EQ(model.messages[0].role, "system");
    // Exact equality pins the order: persona, then store note, then the fixed instruction with its
    // leading space. The next two checks tie the constants' own text to that joint.
    EXPECT_EQ(model.messages[0].content,
              std::string(kExpertPersona) + std::string(kStoreNote) +
                  " 只输出JSON，不要其他内容。分析时对每件商品只做一次判断，一旦得出结论就不要再修改。"
                  "完成所有商品分析后，立即输出JSON，不要回头重新检查。");
    EXPECT_TRUE(model.messages[0].content.starts_with("你是拥有丰富知识和经验并且严谨、客观、中立的购物专家，"));
    EXPECT_NE(model.messages[0].content.find("关于山姆会员商店中的商品：\n以MM或者Member's Mark为名称开头的商品是山姆自有品牌商品。 只输出JSON"),
              std::string::npos);

    EXPECT_EQ(model.messages[1].role, "user");
    // The raw search text, the query and the preference text are inserted verbatim, followed by
    // the default dimensions and then the filter rules.
    EXPECT_EQ(model.messages[1].content,
              "从以下搜索结果中解析出每件商品的信息，并根据用户偏好/要求和默认关注维度，排除掉明显不符合的商品。\n"
              "搜索结果如下：\n商品A ¥10\n商品B ¥20\n\n用户需求：牛奶\n用户偏好/要求：无糖\n\n【默认关注维度】\n" +
                  std::string(kDefaultDimensions) + std::string(kFilterRules));
    EXPECT_TRUE(kDefaultDimensions.starts_with("作为购物助手，请根据商品品类自动识别并应用合适的评价维度："));
    EXPECT_TRUE(kFilterRules.starts_with("\n\n【筛选规则】\n"));
    // The filter rules must name both JSON keys and the reason field that the reply parser reads
    // back.
    for (const char* key : {"\"filtered_products\"", "\"filtered_out_products\"", "\"reason\"", "风味发酵乳",
                            "蔗糖减少46%", "【应排除】", "【不应排除】"}) {
        EXPECT_NE(kFilterRules.find(key), std::string_view::npos) << key;
    }
}

TEST(ProductAnalyzerFilter, StreamingEchoesPiecesThenOneNewline) {
    FakeModel model;
    // A reasoning piece followed by two content pieces.
    model.pieces = {{"想一想", true}, {"{\"filtered_products\":", false}, {" []}", false}};
    model.reply = std::nullopt;  // the newline follows even when the call fails
    std::ostringstream console;
    const auto result = parseAndFilterProducts(model, console, "list", "牛奶", "", /*streaming=*/true);
    const std::string err = console.str();
    EXPECT_TRUE(model.streamed);
    // Both kinds of piece are echoed verbatim with no marker separating reasoning from content,
    // then exactly one newline.
    EXPECT_EQ(err, "想一想{\"filtered_products\": []}\n");
    EXPECT_TRUE(result.products.empty());
}

TEST(ProductAnalyzerFilter, ReplyHandling) {
    struct Case {
        const char* label;
        std::optional<AnalysisReply> reply;
        std::vector<std::string> productNames;
        std::vector<std::string> excludedNames;
        bool hasReasoning;
    };
    // Shared fixture with three kept products and one excluded product.
    const std::string three =
        R"({"filtered_products": [{"name": "A", "price": "10.00", "description": "甲"}, {"name": "B"}, {"name": "C"}],
            "filtered_out_products": [{"name": "X", "reason": "含糖", "price": "9"}]})";
    // Rules these cases fix: a missing or non-array product list, or any non-object entry in it,
    // discards the whole result, including the excluded list and the reasoning. An empty product
    // array is still valid and keeps the excluded list. A malformed excluded list empties only
    // that list. Reasoning is kept only when parsing succeeds, even when it is an empty string, as
    // in the last case.
    const std::vector<Case> cases = {
        {"model call failed", std::nullopt, {}, {}, false},
        {"three products in a fence", modelReply("结果：\n```json\n" + three + "\n```\n完毕", "思考"),
         {"A", "B", "C"}, {"X"}, true},
        {"empty product list keeps the excluded", modelReply(R"({"filtered_products": [], "filtered_out_products": [{"name": "X"}]})", std::nullopt),
         {}, {"X"}, false},
        {"no JSON", modelReply("抱歉，无法解析。", "思考"), {}, {}, false},
        {"two objects", modelReply(R"({"filtered_products": [{"name": "A"}]} {"x": 1})", "思考"), {}, {}, false},
        {"empty object", modelReply("{}", "思考"), {}, {}, false},
        {"products missing", modelReply(R"({"filtered_out_products": [{"name": "X"}]})", "思考"), {}, {}, false},
        {"products not an array", modelReply(R"({"filtered_products": {"name": "A"}})", "思考"), {}, {}, false},
        {"a product that is not an object", modelReply(R"({"filtered_products": [{"name": "A"}, "B"]})", "思考"),
         {}, {}, false},
        {"malformed excluded list empties only that list",
         modelReply(R"({"filtered_products": [{"name": "A"}], "filtered_out_products": [{"name": "X"}, 3]})", ""),
         {"A"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeModel model;
        model.reply = c.reply;
        std::ostringstream console;
        const auto result = parseAndFilterProducts(model, console, "list", "牛奶", "无糖", false);
        EXPECT_EQ(names(result.products), c.productNames);
        std::vector<std::string> excluded;
        for (const auto& product : result.filteredOut) excluded.push_back(product.name);
        EXPECT_EQ(excluded, c.excludedNames);
        EXPECT_EQ(result.reasoning.has_value(), c.hasReasoning);
        if (c.hasReasoning) {
            // Safe to dereference because every case with hasReasoning set has a reply.
            EXPECT_EQ(result.reasoning, c.reply->reasoning);
        }
    }
}

// Fields that are missing or not strings become empty strings for kept products; extra keys are
// ignored. For excluded products, a missing name becomes "Unknown" and a non-string reason becomes
// 未知原因.
TEST(ProductAnalyzerFilter, FieldsIndexesAndDefaults) {
    FakeModel model;
    model.reply = modelReply(R"({
        "filtered_products": [
            {"name": "A", "price": "10.00", "description": "甲"},
            {"price": 15, "description": null},
            {"name": ["C"], "extra": true}
        ],
        "filtered_out_products": [
            {"price": "9.90", "description": "乙"},
            {"name": "Y", "reason": 1, "description": 2},
            {"name": "Z", "reason": "含蔗糖"}
        ]})", std::nullopt);
    std::ostringstream console;
    const auto result = parseAndFilterProducts(model, console, "list", "牛奶", "无糖", false);

    ASSERT_EQ(result.products.size(), 3u);
    // Indexes are assigned by position in the kept list, starting at 0, whatever the model sent.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(result.products[i].index, static_cast<std::int64_t>(i));
    EXPECT_EQ(result.products[0].name, "A");
    EXPECT_EQ(result.products[0].price, "10.00");
    EXPECT_EQ(result.products[0].descriptionFromList, "甲");
    EXPECT_EQ(result.products[1].name, "");
    EXPECT_EQ(result.products[1].price, "");
    EXPECT_EQ(result.products[1].descriptionFromList, "");
    EXPECT_EQ(result.products[2].name, "");
    // Detail info is never filled at this stage.
    for (const auto& product : result.products) EXPECT_EQ(product.productDetailInfo, "");

    ASSERT_EQ(result.filteredOut.size(), 3u);
    EXPECT_EQ(result.filteredOut[0].name, "Unknown");
    EXPECT_EQ(result.filteredOut[0].reason, "未知原因");
    EXPECT_EQ(result.filteredOut[0].description, "乙");
    EXPECT_EQ(result.filteredOut[1].name, "Y");
    EXPECT_EQ(result.filteredOut[1].reason, "未知原因");
    EXPECT_EQ(result.filteredOut[1].description, "");
    EXPECT_EQ(result.filteredOut[2].reason, "含蔗糖");
}

// ---------------------------------------------------------------------------------------------
// Evaluation

std::vector<Product> milkCandidates() {
    // The first two names share a long prefix, so the normalised and substring matching tests have
    // close rivals; the third has no descriptions.
    Product a = candidate("MM有机纯牛奶1L*12", "89.90", 0);
    a.descriptionFromList = "有机";
    a.productDetailInfo = "配料：生牛乳";
    Product b = candidate("MM有机纯牛奶(1L)", "15.00", 1);
    b.descriptionFromList = "单瓶";
    b.productDetailInfo = "保质期21天";
    Product c = candidate("有机纯牛奶礼盒装", "120.00", 2);
    return {a, b, c};
}

// Fixes the query and preference and passes one excluded product named X through. The console text
// is returned only when err is given.
EvaluationResult evaluate(FakeModel& model, const std::vector<Product>& products, std::string* err = nullptr,
                          bool streaming = false) {
    std::ostringstream console;
    auto result = evaluateAndRecommend(model, console, products, "牛奶", "有机", {{"X", "含糖", ""}}, streaming);
    if (err) *err = console.str();
    return result;
}

TEST(ProductAnalyzerEvaluate, SendsBothMessages) {
    FakeModel model;
    // A failed call still sends the full request and prints nothing.
    model.reply = std::nullopt;
    std::string err;
    evaluate(model, milkCandidates(), &err);

    EXPECT_EQ(err, "");
    EXPECT_DOUBLE_EQ(model.temperature, 0.3);
    EXPECT_EQ(model.maxTokens, 4096);
    ASSERT_EQ(model.messages.size(), 2u);
    EXPECT_EQ(model.messages[0].role, "system");
    EXPECT_EQ(model.messages[0].content,
              std::string(kExpertPersona) + std::string(kStoreNote) +
                  " 输出完整有效的JSON格式。注意：name必须与输入完全一致。分析时对每件商品只做一次判断，"
                  "一旦得出结论就不要再修改。完成所有商品分析后，立即输出JSON，不要回头重新检查。");
    EXPECT_EQ(model.messages[1].role, "user");
    // Products are numbered from 1 by position, each with brief and detailed descriptions. Prices
    // are not sent, and empty fields still produce their labels.
    EXPECT_EQ(model.messages[1].content,
              "根据用户需求对商品进行评价和推荐。\n\n用户需求：牛奶\n用户偏好：有机\n\n商品详情：\n"
              "商品1: MM有机纯牛奶1L*12\n简要描述: 有机\n详细描述: 配料：生牛乳\n\n"
              "商品2: MM有机纯牛奶(1L)\n简要描述: 单瓶\n详细描述: 保质期21天\n\n"
              "商品3: 有机纯牛奶礼盒装\n简要描述: \n详细描述: "
              "\n\n【默认评价维度】\n" +
                  std::string(kDefaultDimensions) + std::string(kEvaluationRules));
    EXPECT_TRUE(kEvaluationRules.starts_with("\n\n【评价规则】\n"));
    EXPECT_TRUE(kEvaluationRules.ends_with("只输出JSON，不要其他内容。"));
}

// In every case the recommendation list is empty, the input candidates come back unchanged, and X
// passes through. The failure summary appears only when the call fails. Any reply that arrives but
// can't be used gets the completion summary, even when valid items were present. Unlike filtering,
// reasoning is kept whenever the reply had it.
TEST(ProductAnalyzerEvaluate, FailuresAndSummaries) {
    struct Case {
        const char* label;
        std::optional<AnalysisReply> reply;
        std::string summary;
        bool hasReasoning;
    };
    const std::vector<Case> cases = {
        {"model call failed", std::nullopt, "分析失败", false},
        {"no JSON", modelReply("无法评价", "思考"), "分析完成", true},
        {"summary missing loses the items",
         modelReply(R"({"recommendations": [{"name": "有机纯牛奶礼盒装", "final_score": 90}]})", "思考"), "分析完成", true},
        {"summary not a string", modelReply(R"({"summary": 1, "recommendations": []})", "思考"), "分析完成", true},
        {"items not objects", modelReply(R"({"summary": "好", "recommendations": ["a"]})", std::nullopt), "分析完成",
         false},
        {"no items", modelReply(R"({"summary": "都不推荐", "recommendations": []})", "思考"), "都不推荐", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeModel model;
        model.reply = c.reply;
        const auto result = evaluate(model, milkCandidates());
        EXPECT_TRUE(result.recommendation.recommendations.empty());
        EXPECT_EQ(result.recommendation.summary, c.summary);
        EXPECT_EQ(names(result.recommendation.products), names(milkCandidates()));
        ASSERT_EQ(result.recommendation.filteredOutProducts.size(), 1u);
        EXPECT_EQ(result.recommendation.filteredOutProducts[0].name, "X");
        EXPECT_EQ(result.reasoning.has_value(), c.hasReasoning);
    }
}

TEST(ProductAnalyzerEvaluate, NameMatching) {
    struct Case {
        const char* label;
        std::string name;
        std::optional<std::int64_t> matchedIndex;
    };
    // Matching tries the exact name first. It then tries a normalised form with whitespace
    // removed, full-width brackets made ASCII and a trailing ellipsis dropped. Last comes
    // containment in either direction. For example, "有机纯牛奶" lies inside all three names, and the
    // tie goes to index 0.
    const std::vector<Case> cases = {
        {"exact", "MM有机纯牛奶(1L)", 1},
        {"spaces removed", "MM 有机纯牛奶 1L*12", 0},
        {"full-width brackets", "MM有机纯牛奶（1L）", 1},
        {"cut short with an ellipsis", "有机纯牛奶礼盒装…", 2},
        {"substring, longer overlap", "MM有机纯牛奶1L", 0},
        {"substring, tie goes to the earlier", "有机纯牛奶", 0},
        {"lengthened name", "有机纯牛奶礼盒装 12瓶", 2},
        {"no match", "橙汁", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeModel model;
        // Built with nlohmann::json so that each case's name is escaped correctly by dump().
        nlohmann::json reply = {{"summary", "s"},
                                {"recommendations", {{{"rank", 1}, {"name", c.name}, {"final_score", 80}}}}};
        model.reply = modelReply(reply.dump(), std::nullopt);
        std::string err;
        const auto result = evaluate(model, milkCandidates(), &err);
        if (c.matchedIndex) {
            ASSERT_EQ(result.recommendation.recommendations.size(), 1u);
            const auto& item = result.recommendation.recommendations[0];
            EXPECT_EQ(item.product.index, *c.matchedIndex);
            // The item keeps the model's spelling of the name, not the candidate's.
            EXPECT_EQ(item.name, c.name);
            EXPECT_EQ(err.find("⚠"), std::string::npos);
        } else {
            EXPECT_TRUE(result.recommendation.recommendations.empty());
            // An unmatched item is dropped and reported as a warning line on the console; matched
            // items print no warning.
            EXPECT_TRUE(err.ends_with("⚠ 推荐商品名称无法匹配: \"" + c.name + "\"\n")) << err;
        }
    }
}

TEST(ProductAnalyzerEvaluate, ExactNameBeatsNormalisedAndLaterDuplicateWinsNormalised) {
    // "A B" and "AB" normalise alike: an exact name picks its own candidate, and the index keeps the later one.
    std::vector<Product> products = {candidate("A B", "1", 0), candidate("AB", "2", 1), candidate("A  B", "3", 2)};
    FakeModel model;
    model.reply = modelReply(R"({"summary": "s", "recommendations": [{"name": "A B"}, {"name": "A\tB"}]})", std::nullopt);
    const auto result = evaluate(model, products);
    // The two items resolve separately, so one reply can point at different candidates that share
    // a normalised name.
    ASSERT_EQ(result.recommendation.recommendations.size(), 2u);
    EXPECT_EQ(result.recommendation.recommendations[0].product.index, 0);
    EXPECT_EQ(result.recommendation.recommendations[1].product.index, 2);
}

TEST(ProductAnalyzerEvaluate, ItemFieldsAndScoreReadings) {
    FakeModel model;
    // The custom raw-string delimiter is needed because the content contains the sequence `)"`,
    // which would end a plain raw string.
    model.reply = modelReply(R"js(```json
{"summary": "推荐有机款", "recommendations": [
  {"rank": 3, "name": "有机纯牛奶礼盒装", "price": "99.00", "final_score": 87.5, "reason": "配料干净"},
  {"rank": 1, "name": "MM有机纯牛奶1L*12", "price": 15, "final_score": 88},
  {"rank": 2.0, "name": "MM有机纯牛奶(1L)", "final_score": "90", "reason": 5},
  {"name": 7, "final_score": 100},
  {"rank": "4", "name": "橙汁", "final_score": 70},
  {"rank": 2.5, "name": "MM有机纯牛奶(1L)", "final_score": "90分"},
  {"rank": true, "name": "MM有机纯牛奶(1L)", "final_score": " 90"},
  {"name": "MM有机纯牛奶(1L)", "final_score": "1e1"},
  {"name": "MM有机纯牛奶(1L)", "final_score": null},
  {"name": "MM有机纯牛奶(1L)", "final_score": "inf"},
  {"name": "MM有机纯牛奶(1L)", "final_score": true}
]}
```)js", "想法");
    std::string err;
    const auto result = evaluate(model, milkCandidates(), &err);
    EXPECT_EQ(result.recommendation.summary, "推荐有机款");
    EXPECT_EQ(result.reasoning, "想法");
    EXPECT_TRUE(err.ends_with("⚠ 推荐商品名称无法匹配: \"橙汁\"\n")) << err;

    const auto& items = result.recommendation.recommendations;
    // Eleven items in, nine out: the non-string name and the unmatched 橙汁 are dropped.
    ASSERT_EQ(items.size(), 9u);
    // Kept in the model's order, not re-sorted by score.
    EXPECT_EQ(items[0].rank, 3);
    EXPECT_EQ(items[0].price, "99.00");
    EXPECT_DOUBLE_EQ(items[0].finalScore, 87.5);
    EXPECT_EQ(items[0].reason, "配料干净");
    EXPECT_EQ(items[0].product.index, 2);

    EXPECT_EQ(items[1].rank, 1);
    // A missing price also falls back, as items[2] shows.
    EXPECT_EQ(items[1].price, "89.90");  // a numeric price falls back to the candidate's
    EXPECT_DOUBLE_EQ(items[1].finalScore, 88.0);
    EXPECT_EQ(items[1].reason, "");

    // An integral float rank such as 2.0 is read as 2.
    EXPECT_EQ(items[2].rank, 2);
    EXPECT_EQ(items[2].price, "15.00");
    EXPECT_DOUBLE_EQ(items[2].finalScore, 90.0);
    EXPECT_EQ(items[2].reason, "");
    EXPECT_EQ(items[2].product.productDetailInfo, "保质期21天");

    // Rank 2.5 is not integral, so it reads as 0; a score string with trailing text also reads as
    // 0.
    EXPECT_EQ(items[3].rank, 0);
    EXPECT_DOUBLE_EQ(items[3].finalScore, 0);  // "90分"
    // A boolean rank reads as 0, and a score string with a leading space is rejected.
    EXPECT_EQ(items[4].rank, 0);
    EXPECT_DOUBLE_EQ(items[4].finalScore, 0);  // " 90"
    // A numeric string is read in full, exponent included, so "1e1" gives 10.
    EXPECT_DOUBLE_EQ(items[5].finalScore, 10);  // "1e1"
    EXPECT_DOUBLE_EQ(items[6].finalScore, 0);  // null
    EXPECT_DOUBLE_EQ(items[7].finalScore, 0);  // "inf"
    EXPECT_DOUBLE_EQ(items[8].finalScore, 0);  // true
}

TEST(ProductAnalyzerEvaluate, NoCandidatesDropsEveryItem) {
    FakeModel model;
    model.reply = modelReply(R"({"summary": "s", "recommendations": [{"name": "A"}, {"name": "B"}]})", std::nullopt);
    std::string err;
    const auto result = evaluate(model, {}, &err);
    // With no candidates, the product section is empty but its heading and the dimensions heading
    // remain.
    EXPECT_NE(model.messages.at(1).content.find("\n\n商品详情：\n\n\n【默认评价维度】\n"), std::string::npos);
    EXPECT_TRUE(result.recommendation.recommendations.empty());
    EXPECT_EQ(result.recommendation.summary, "s");
    // Every unmatched item warns in order, and the model's summary is still kept.
    EXPECT_TRUE(err.ends_with("⚠ 推荐商品名称无法匹配: \"A\"\n⚠ 推荐商品名称无法匹配: \"B\"\n")) << err;
}

TEST(ProductAnalyzerEvaluate, StreamingEchoesPiecesThenOneNewline) {
    FakeModel model;
    model.pieces = {{"推理", true}, {"{}", false}};
    model.reply = modelReply("{}", "推理");
    std::string err;
    evaluate(model, milkCandidates(), &err, /*streaming=*/true);
    EXPECT_TRUE(model.streamed);
    // Evaluation streaming echoes in the same format as filtering: the pieces, then one newline.
    EXPECT_EQ(err, "推理{}\n");
}

}  // namespace
}  // namespace basketeer
