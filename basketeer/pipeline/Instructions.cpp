/*
 * Keeps the agent's instruction texts as raw string constants and hands them out through small
 * accessors in the order the search and detail stages use them. Most accessors return views of a
 * constant. Two build a string around a caller's value: the search keyword with an optional
 * delivery sentence, and the product name to click. productImagesInstruction chooses one of two
 * image texts by the processed-food flag. The TEXT delimiter lets the quotes and line breaks stand
 * exactly as typed.
 */
#include "basketeer/pipeline/Instructions.h"

// The texts the phone agent receives. Line breaks, indentation and punctuation are part of each
// text: the agent's model reads them as written, so edit them with care.

namespace basketeer {

namespace {
// Branches on the app's current screen, so the same task works from any starting page.
constexpr std::string_view kEnterSearchPage = R"TEXT(1.我们首先要按着以下规则进入'山姆会员商店'的'搜索页面':
如果现在不在'山姆会员商店'，则首先启动山姆会员商店，然后进入'搜索页面'；
否则如果已经在'山姆会员商店'的首页，则进入'搜索页面'；
否则如果已经在'山姆会员商店'的'搜索结果页面'，则点击返回按钮返回'搜索页面';
否则如果已经在'山姆会员商店'但不在'搜索结果页面'，则首先返回到'山姆会员商店'的首页，然后进入'搜索页面';
2.然后不要进行任何操作，任务结束。)TEXT";

constexpr std::string_view kSearchHead = R"TEXT(1. 你现在是在山姆会员商店的搜索页面，下面请严格按着以下操作步骤操作：
2. 点击搜索框，然后输入搜索词：)TEXT";
// Begins with the full-width semicolon that closes the keyword step; searchInstruction places it
// straight after the keyword.
constexpr std::string_view kSearchMiddle = R"TEXT(；
3. 点击搜索，会进入一个列表页)TEXT";
// Both delivery sentences begin with a full-width comma, so they continue step 3's sentence from
// kSearchMiddle.
constexpr std::string_view kExpressDeliverySentence = R"TEXT(，然后点击列表上方'极速达'（必须点击，不允许略过这一步），点击后会重新搜索，结果还是在当前列表页)TEXT";
constexpr std::string_view kNationwideDeliverySentence = R"TEXT(，然后点击列表上方'全国配'（必须点击，不允许略过这一步），点击后会重新搜索，结果还是在当前列表页)TEXT";

constexpr std::string_view kRecordProductList = R"TEXT(你现在是在山姆会员商店的搜索结果列表页面，这个列表包含了两部分：第一部分是搜索结果，一直到"为您推荐"为止。"为您推荐"下面的部分不是搜索结果，我们不用管"为您推荐"下面的部分；下面请严格按着以下操作步骤操作：
1. 如果页面显示"抱歉，没有找到相关商品"，则任务结束返回数据；
2. 否则是有搜索结果。这时候我们只看第一屏，不用往下滑，Record所看到的每一条商品的title和subtitle、subtitle下面的那行辅助信息和价格信息，然后任务结束返回数据。
任务结束时返回数据格式：用JSON格式返回，格式如下：
{"result_count": 商品数量（整数）})TEXT";

// The head ends with the click step and the tail continues after it, so the product name placed
// between them is what the agent clicks.
constexpr std::string_view kEnterProductPageHead = R"TEXT(你现在是在山姆会员商店的搜索结果列表页面，请严格按着以下操作步骤操作:1.请点击)TEXT";
constexpr std::string_view kEnterProductPageTail = R"TEXT(进入商品信息页面，然后等待0.5秒钟;2.根据商品名称判断该商品是否是加工食品（比如零食、饮料、方便食品、调味料等），任务结束，返回数据。
任务结束时返回数据格式：用JSON格式返回，格式如下：
{"result_bool": 是否是预包装食品/加工食品）})TEXT";

constexpr std::string_view kPriceAndReviews = R"TEXT(    你现在在山姆会员商店的商品信息页面，这个页面是可以上下滑动的，页面上有商品的图片、名称、价格和评价等信息。请严格按着以下操作步骤操作，不要做多余的操作： 
    1.使用RecordAndSwipe从下往上滑动半屏（start.y > end.y），message里只记录商品的价格，不要记录其他任何内容；注意message字段要放在start和end之后，作为parameters的最后一个字段。滑动之后页面顶部会出现一个导航栏（包含'商品'、'评价'、'详情'等标签）。
    2.点击顶部导航栏中的'评价'标签，页面会自动滚动到'商品评价'部分，然后使用Record记录商品评价的数量和好评率。注意：不要点击评分，不要点击任何一条评价，也绝对不要进入评价详情页面。
    3.以上两步都完成后，不要再进行任何其他操作，任务完成。)TEXT";

constexpr std::string_view kOpenImageViewer = R"TEXT(        目标：进入图片浏览器 (Image Viewer）并显示第一张商品图片。请严格按照以下六个步骤依次操作，不要跳过任何一步，也不要做步骤以外的操作：
        一、点击页面顶部导航栏中的'详情'标签，页面会自动滚动到'商品详情/商品参数'部分，这一部分的最上方就是商品图片。
        二、检查当前屏幕上是否有视频播放器（视频播放器一般带有播放按钮或者进度条）：
                如果有视频播放器，请从下往上滑动半屏（start.y > end.y），滑动时不要点击任何东西，以免误触视频播放器；
                如果没有视频播放器，不要滑动，也不要点击任何东西，直接进行第三步。
        三、找到第一张商品图片，然后点击它：
                如果第二步进行了滑动，第一张商品图片一般在屏幕靠上的位置；
                如果第二步没有滑动，第一张商品图片一般在屏幕靠下的位置。
        四、如果点击后已经进入图片浏览器（图片占满屏幕，可以左右切换图片，一般会显示页码，比如"1/10"），请直接进行第六步。
        五、如果点击后打开的是全屏视频播放器，而不是图片浏览器：
                点击叉号关闭视频播放器，回到商品信息页面，然后从下往上滑动半屏（start.y > end.y），再次点击第一张商品图片；
                重复这一步，直到进入图片浏览器为止，然后进行第六步。
        六、检查图片浏览器当前显示的是否是第一张图片：如果不是第一张图片，请从左往右滑动（start.x < end.x），回到第一张图片；
                无论是否成功回到第一张图片，都不要再进行其他任何操作，任务结束。
)TEXT";

// Records only the images from the one titled "产品信息" until a template or last image, with no page
// prefix.
constexpr std::string_view kRecordProductInformation = R"TEXT(你现在在商品的图片浏览器中，这里的图片只能左右滑动切换，不能上下滑动，也不要点击图片。你的任务是在商品图片中找到"产品信息"部分，并把这一部分完整地记录下来，不能遗漏。记录下来的文字会用于分析这个商品的配料和营养成分是否符合用户的要求。
背景：这个商品是来自中国大陆的预包装加工食品，按照国家标准，它的包装上印有"产品信息"部分（包括配料表、营养成分表、保质期、贮存条件等内容），这一部分一般在所有图片中比较靠后的位置；所有图片的最后是山姆的模板图片，模板图片的标题是"山姆生鲜放心购"、"计量单位转换提示"或"会员专属 为您定质"，模板图片里没有这个商品的信息。
规则：
1."产品信息"部分从以"产品信息"为大标题的图片开始；以其他标题为大标题的图片（比如"美味档案"、"精选推荐"等宣传图片）都不属于产品信息，要跳过，不要记录。
2.记录时只能使用RecordAndSwipe，不要对同一张图片再使用Record记录一次，也不要单独使用Swipe滑动；RecordAndSwipe的message字段要放在start和end之后，作为parameters的最后一个字段，否则记录的文字可能无法被正确读取。
请严格按着以下步骤操作：
步骤一 查找：如果当前图片是模板图片或者最后一张图片（比如页码显示为"10/10"），说明已经没有更多的商品图片了，直接进行步骤三；否则从右往左滑动一张图片，检查新的图片，每次只滑动一张，滑动后先看清新图片的大标题再决定下一步，重复这一步，直到找到以"产品信息"为大标题的开始图片，然后进行步骤二。
步骤二 记录：使用RecordAndSwipe从右往左滑动（start.x > end.x），记录当前图片上所有能看清的文字，每一个字、每一个数字都要按原样记录下来，营养成分表要按行记录项目、数值和单位；太小或者模糊看不清的文字直接跳过，绝对不要猜测或者编造。只要图片仍然属于产品信息（比如带有商品名称、保质期、配料、营养成分等字段的图片），就继续用同样的方式记录下一张图片；遇到模板图片、最后一张图片或者明显不属于产品信息的图片时，停止记录，进行步骤三。
步骤三 点击图片浏览器上的叉号关闭图片浏览器，返回到商品信息页面。任务完成。)TEXT";

// Records every image from the current one until a template or last image; each message carries a
// page prefix.
constexpr std::string_view kRecordAllImageText = R"TEXT(你现在在商品的图片浏览器中，这里的图片只能左右滑动切换，不能上下滑动，也不要点击图片。你的目标是从当前图片开始，依次记录所有图片中的文字，直到遇到山姆的模板图片或者最后一张图片为止，中间的图片一张都不能遗漏。记录下来的文字会用于了解这个商品的详细信息，比如产地、规格、成分、用法和卖点。
结束条件（满足任意一个条件时，说明已经没有更多的商品图片了，直接进行步骤三，不要再使用Record，也不要再使用RecordAndSwipe）：
1.当前图片的主标题是"山姆生鲜放心购"、"计量单位转换提示"或"会员专属 为您定质"中的一个，这些是山姆的模板图片，里面没有这个商品的信息；
2.当前图片是最后一张图片（比如图片上方或者下方的页码显示为"10/10"）。
规则：
1.普通图片使用RecordAndSwipe从右往左滑动（start.x > end.x），用一次操作同时完成记录当前图片和切换到下一张图片，这样可以避免漏掉图片或者重复记录图片；
2.不要分开使用Record和Swipe，同一张图片绝对不要记录两次；
3.message字段要放在start和end之后，作为parameters的最后一个字段，并且带上页码前缀，比如"第1张：图片中的文字"；
4.记录图片上所有能看清的文字，太小或者模糊看不清的文字直接跳过，不要猜测或者编造。
请严格按着以下步骤操作：
步骤一 检查当前图片是否满足结束条件：满足则进行步骤三，否则进行步骤二；
步骤二 按上面的规则使用RecordAndSwipe记录当前图片中的文字，同时切换到下一张图片，然后回到步骤一；
步骤三 点击屏幕上的叉号关闭图片浏览器，返回到商品信息页面。任务完成。)TEXT";

constexpr std::string_view kLeaveProductPage = R"TEXT(你现在是在山姆会员商店的商品详情页面，请点击左上角返回按钮返回到搜索结果列表页面。任务完成。)TEXT";

// Covers three starting points: already on the list, on a detail page, or on any other page.
constexpr std::string_view kRecovery = R"TEXT(请返回到山姆会员商店的搜索结果列表页面。
如果当前已经在搜索结果列表页面，不用进行任何操作，直接结束；
如果当前在商品详情页，点击返回按钮；
如果在其他页面，多次点击返回直到回到搜索结果列表。)TEXT";

}  // namespace

// The returned views refer to constants with static storage duration, so they stay valid for the
// program's whole run.
std::string_view enterSearchPageInstruction() { return kEnterSearchPage; }

std::string searchInstruction(std::string_view keyword, std::string_view deliveryOption) {
    std::string_view deliverySentence;
    // Only an exact match adds a sentence; an empty option, or any other text, leaves
    // deliverySentence empty.
    if (deliveryOption == kExpressDelivery) deliverySentence = kExpressDeliverySentence;
    else if (deliveryOption == kNationwideDelivery) deliverySentence = kNationwideDeliverySentence;

    std::string text;
    // For keyword "酸奶" and option "全国配" the text is kSearchHead + "酸奶" + kSearchMiddle +
    // kNationwideDeliverySentence + "."; with no option it ends with kSearchMiddle followed by
    // ".".
    text.append(kSearchHead).append(keyword).append(kSearchMiddle).append(deliverySentence).append(".");
    return text;
}

std::string_view recordProductListInstruction() { return kRecordProductList; }

std::string enterProductPageInstruction(std::string_view productName) {
    std::string text;
    // The name goes in as given, so any quotes or line breaks in it become part of the
    // instruction.
    text.append(kEnterProductPageHead).append(productName).append(kEnterProductPageTail);
    return text;
}

std::string_view priceAndReviewsInstruction() { return kPriceAndReviews; }
std::string_view openImageViewerInstruction() { return kOpenImageViewer; }

std::string_view productImagesInstruction(bool processedFood) {
    // The flag comes from the result_bool of the enter-product-page task.
    return processedFood ? kRecordProductInformation : kRecordAllImageText;
}

std::string_view leaveProductPageInstruction() { return kLeaveProductPage; }
std::string_view recoveryInstruction() { return kRecovery; }

}  // namespace basketeer
