/*
 * Builds the system and user messages for the two analysis stages out of fixed text pieces. Each
 * system prompt is the persona, then the store note, then a stage tail. Each user prompt gives the
 * task, the user's requirement and preferences, the shared default dimensions, and then the
 * stage's rules with the JSON format it expects. The keys named in those formats are the ones
 * ProductAnalyzer.cpp reads back, so renaming one here means changing the parser too.
 */
#include "basketeer/analysis/AnalysisPrompts.h"

namespace basketeer {

// The builders append kStoreNote straight after this with no separator, so the full-width stop at
// its end is all that divides the two.
const std::string_view kExpertPersona =
    R"(你是拥有丰富知识和经验并且严谨、客观、中立的购物专家，擅长从安全性、品质、性价比等角度分析各类商品，尤其在食品安全、营养与健康影响（如加工程度、长期摄入风险）方面有深入的专业知识。)";

const std::string_view kStoreNote = R"(关于山姆会员商店中的商品：
以MM或者Member's Mark为名称开头的商品是山姆自有品牌商品。)";

// Both user prompts place this text under a heading they write themselves, so it carries none of
// its own.
const std::string_view kDefaultDimensions = R"(作为购物助手，请根据商品品类自动识别并应用合适的评价维度：
【食品类商品】默认关注：
1. 食品安全与健康（最重要）：是否含有防腐剂、人工色素、人工香精、氢化植物油等添加剂；配料表是否干净、成分是否简单且容易辨认；糖、钠、脂肪的含量是否偏高。
2. 品质（重要）：好评率的高低与评价数量的多少；新鲜程度与保质期的长短。
3. 价格合理性（参考）：结合规格和品质判断性价比是否合理。
【非食品类商品】默认关注：
1. 产品质量与安全（最重要）：所用材质是否安全可靠；是否存在已知的质量问题或安全隐患。
2. 品质与口碑（重要）：好评率的高低与评价数量的多少；品牌的口碑与信誉。
3. 价格合理性（参考）：结合规格和品质判断性价比是否合理。
识别品类后只使用对应的一组维度，不要把食品维度套用到非食品上。)";

// Starts with a space because it is appended right after the last line of kStoreNote.
const std::string_view kFilterSystemTail =
    R"( 只输出JSON，不要其他内容。分析时对每件商品只做一次判断，一旦得出结论就不要再修改。完成所有商品分析后，立即输出JSON，不要回头重新检查。)";

// The plain "\n\n" literal and the raw literal join at compile time, so the rules start one blank
// line below the default dimensions. parseAndFilterProducts reads filtered_products,
// filtered_out_products and their name, price, description and reason members, and it accepts only
// string values for them.
const std::string_view kFilterRules = "\n\n" R"(【筛选规则】
1. 用户明确提出的偏好/要求是筛选的首要依据。
2. 默认关注维度只用于辅助排除存在明显安全或品质问题的商品，不作为排除其他商品的理由。
3. 当用户偏好/要求与默认关注维度发生冲突时，以用户偏好/要求为准。

【核心原则】
后续步骤会逐一打开每件商品的详情页，获取配料、评价、规格等完整信息；本步骤只根据搜索结果列表做初步筛选，宁可多保留，也不要错误排除。

【应排除】
只有当商品在列表中的名称、描述或标签里出现了与用户偏好/要求直接矛盾的线索时，才排除该商品。
示例：用户要求无糖或低糖、配料干净、不要深加工。某商品名称标注为“风味发酵乳”，说明加入了糖和风味物质；另一商品标注“蔗糖减少46%”，说明仍然含有蔗糖。这两条线索都与“无糖”直接矛盾，应当排除。

【不应排除】
1. 列表信息中完全没有提到用户关注点的商品：信息不足，不能据此判断，应保留，留给详情页确认。
2. 信息与用户关注点相关但并不矛盾的商品：例如用户要求“无抗认证”，商品只标注了“有机认证”，两者并不矛盾，应保留。
3. 信息与用户要求方向一致、只是程度不同的商品：例如用户要求“无抗认证”，商品标注“抗生素检测合格”，方向一致，应保留。

【输出格式】
请解析出搜索结果中的每一件商品，并输出如下结构的JSON对象：
{
  "filtered_products": [
    {"name": "商品名称", "price": "价格", "description": "根据列表信息整理的商品描述"}
  ],
  "filtered_out_products": [
    {"name": "商品名称", "price": "价格", "description": "根据列表信息整理的商品描述", "reason": "排除原因"}
  ]
}
所有字段的值都使用字符串，商品名称与搜索结果中的写法保持一致。

注意：
1. 被排除的商品放入filtered_out_products，reason必须写明列表信息中与用户偏好/要求直接矛盾的具体线索；
2. 现有信息不足以判断是否符合要求的商品，放入filtered_products；
3. 其余所有商品都放入filtered_products。)";

// Exact names matter because evaluateAndRecommend matches each recommendation back to a candidate
// by its name.
const std::string_view kEvaluationSystemTail =
    R"( 输出完整有效的JSON格式。注意：name必须与输入完全一致。分析时对每件商品只做一次判断，一旦得出结论就不要再修改。完成所有商品分析后，立即输出JSON，不要回头重新检查。)";

// The ban on ASCII double quotes inside reason and summary matters because an unescaped one would
// end the JSON string early, and the reply would then fail to parse.
const std::string_view kEvaluationRules = "\n\n" R"(【评价规则】
1. 用户明确提出的偏好/要求是评分的最高优先级维度，对评分起决定作用。
2. 默认评价维度是保障安全与品质的基础，所有商品都要据此检查。
3. 用户明确表示不关心的维度（例如价格）不计入评分。
4. 当用户偏好与默认评价维度发生冲突时，以用户偏好为准。
5. 评分时先判断是否满足用户偏好，再依据安全与品质调整分数，最后参考其他维度；分数要拉开差距，体现商品之间的真实差异。

【输出格式】
请输出如下结构的JSON对象：
{
  "recommendations": [
    {
      "rank": 1,
      "name": "商品名称（必须与输入完全一致）",
      "price": "15.00",
      "final_score": 85,
      "reason": "评分理由"
    }
  ],
  "summary": "向用户说明推荐结论的总结"
}
其中rank为数字排名，price为价格字符串，final_score为0到100之间的数字，reason与summary为字符串。

【输出要求】
1. final_score按照上述评价规则给出。
2. reason必须逐条对照用户偏好进行分析，指出每一处不符合的地方；同时分析安全与品质：食品类分析添加剂、配料与营养成分，非食品类分析材质、质量与安全性；并说明商品的优点和可能存在的问题。
3. 列出所有商品，不要遗漏任何一件。
4. 按final_score从高到低排序。
5. name必须与输入的商品名称完全一致，否则无法匹配。
6. JSON必须完整，不能被截断。
7. 保持客观，不要隐瞒商品的缺点。
8. reason和summary的内容中不要使用英文双引号，需要引用时请使用中文引号“”。
9. 只输出JSON，不要其他内容。)";

std::string filterSystemPrompt() {
    std::string text(kExpertPersona);
    text += kStoreNote;
    text += kFilterSystemTail;
    return text;
}

std::string filterUserPrompt(std::string_view searchResult, std::string_view requirement,
                             std::string_view preferences) {
    // The search result, requirement and preferences are inserted verbatim with no escaping. An
    // empty argument leaves its label with nothing after it.
    std::string text = "从以下搜索结果中解析出每件商品的信息，并根据用户偏好/要求和默认关注维度，排除掉明显不符合的商品。\n搜索结果如下：\n";
    text += searchResult;
    text += "\n\n用户需求：";
    text += requirement;
    text += "\n用户偏好/要求：";
    text += preferences;
    text += "\n\n【默认关注维度】\n";
    text += kDefaultDimensions;
    text += kFilterRules;
    return text;
}

std::string evaluationSystemPrompt() {
    std::string text(kExpertPersona);
    text += kStoreNote;
    text += kEvaluationSystemTail;
    return text;
}

std::string evaluationUserPrompt(const std::vector<Product>& products, std::string_view requirement,
                                 std::string_view preferences) {
    std::string text = "根据用户需求对商品进行评价和推荐。\n\n用户需求：";
    text += requirement;
    text += "\n用户偏好：";
    text += preferences;
    text += "\n\n商品详情：\n";
    // Products are numbered from 1 here, separately from Product::index. Two products give "商品1: A
    // …", then a blank line, then "商品2: B …". The detailed description is empty when the detail
    // stage filled nothing.
    for (std::size_t i = 0; i < products.size(); ++i) {
        if (i > 0) text += "\n\n";
        const Product& product = products[i];
        text += "商品" + std::to_string(i + 1) + ": " + product.name;
        text += "\n简要描述: " + product.descriptionFromList;
        text += "\n详细描述: " + product.productDetailInfo;
    }
    text += "\n\n【默认评价维度】\n";
    text += kDefaultDimensions;
    text += kEvaluationRules;
    return text;
}

}  // namespace basketeer
