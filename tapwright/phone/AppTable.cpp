/*
 * Maps the names an agent uses for apps to Android packages and back, and checks the shape of a
 * package name. One constant table of name–package pairs serves both directions. Name lookup goes
 * through an ordered map built from the table on first use. Package lookup scans the table in
 * order. Package validation does not use the table and works on any string.
 */
#include "tapwright/phone/AppTable.h"

#include <map>

#include "platform/Text.h"

namespace tapwright {

namespace {

// Entries are pairs of string literals, so the views stay valid for the whole program and the map
// below can hold them without copying. Matching is exact, so each spelling a model may use
// (spaces, hyphens, capitals) needs its own entry. A package listed under five names is found from
// any of the five. A name spelled even slightly differently, for example with an extra space,
// finds nothing.
constexpr AppEntry kApps[] = {
    {"微信", "com.tencent.mm"},
    {"WeChat", "com.tencent.mm"},
    {"wechat", "com.tencent.mm"},
    {"QQ", "com.tencent.mobileqq"},
    {"微博", "com.sina.weibo"},
    {"淘宝", "com.taobao.taobao"},
    {"淘宝闪购", "com.taobao.taobao"},
    {"京东", "com.jingdong.app.mall"},
    {"京东秒送", "com.jingdong.app.mall"},
    {"拼多多", "com.xunmeng.pinduoduo"},
    {"小红书", "com.xingin.xhs"},
    {"豆瓣", "com.douban.frodo"},
    {"知乎", "com.zhihu.android"},
    {"高德地图", "com.autonavi.minimap"},
    {"百度地图", "com.baidu.BaiduMap"},
    {"美团", "com.sankuai.meituan"},
    {"大众点评", "com.dianping.v1"},
    {"饿了么", "me.ele"},
    {"肯德基", "com.yek.android.kfc.activitys"},
    {"携程", "ctrip.android.view"},
    {"铁路12306", "com.MobileTicket"},
    {"12306", "com.MobileTicket"},
    {"去哪儿", "com.Qunar"},
    {"去哪儿旅行", "com.Qunar"},
    {"滴滴出行", "com.sdu.didi.psnger"},
    {"bilibili", "tv.danmaku.bili"},
    {"抖音", "com.ss.android.ugc.aweme"},
    {"快手", "com.smile.gifmaker"},
    {"腾讯视频", "com.tencent.qqlive"},
    {"爱奇艺", "com.qiyi.video"},
    {"优酷视频", "com.youku.phone"},
    {"芒果TV", "com.hunantv.imgo.activity"},
    {"红果短剧", "com.phoenix.read"},
    {"网易云音乐", "com.netease.cloudmusic"},
    {"QQ音乐", "com.tencent.qqmusic"},
    {"汽水音乐", "com.luna.music"},
    {"喜马拉雅", "com.ximalaya.ting.android"},
    {"番茄小说", "com.dragon.read"},
    {"番茄免费小说", "com.dragon.read"},
    {"七猫免费小说", "com.kmxs.reader"},
    {"飞书", "com.ss.android.lark"},
    {"QQ邮箱", "com.tencent.androidqqmail"},
    {"豆包", "com.larus.nova"},
    {"keep", "com.gotokeep.keep"},
    {"美柚", "com.lingan.seeyou"},
    {"腾讯新闻", "com.tencent.news"},
    {"今日头条", "com.ss.android.article.news"},
    {"贝壳找房", "com.lianjia.beike"},
    {"安居客", "com.anjuke.android.app"},
    {"同花顺", "com.hexin.plat.android"},
    {"星穹铁道", "com.miHoYo.hkrpg"},
    {"崩坏：星穹铁道", "com.miHoYo.hkrpg"},
    {"恋与深空", "com.papegames.lysk.cn"},
    {"AndroidSystemSettings", "com.android.settings"},
    {"Android System Settings", "com.android.settings"},
    {"Android  System Settings", "com.android.settings"},
    {"Android-System-Settings", "com.android.settings"},
    {"Settings", "com.android.settings"},
    {"设置", "com.android.settings"},
    {"AudioRecorder", "com.android.soundrecorder"},
    {"audiorecorder", "com.android.soundrecorder"},
    {"Bluecoins", "com.rammigsoftware.bluecoins"},
    {"bluecoins", "com.rammigsoftware.bluecoins"},
    {"Broccoli", "com.flauschcode.broccoli"},
    {"broccoli", "com.flauschcode.broccoli"},
    {"Booking.com", "com.booking"},
    {"Booking", "com.booking"},
    {"booking.com", "com.booking"},
    {"booking", "com.booking"},
    {"BOOKING.COM", "com.booking"},
    {"Chrome", "com.android.chrome"},
    {"chrome", "com.android.chrome"},
    {"Google Chrome", "com.android.chrome"},
    {"Clock", "com.android.deskclock"},
    {"clock", "com.android.deskclock"},
    {"Contacts", "com.android.contacts"},
    {"contacts", "com.android.contacts"},
    {"Duolingo", "com.duolingo"},
    {"duolingo", "com.duolingo"},
    {"Expedia", "com.expedia.bookings"},
    {"expedia", "com.expedia.bookings"},
    {"Files", "com.android.fileexplorer"},
    {"files", "com.android.fileexplorer"},
    {"File Manager", "com.android.fileexplorer"},
    {"file manager", "com.android.fileexplorer"},
    {"gmail", "com.google.android.gm"},
    {"Gmail", "com.google.android.gm"},
    {"GoogleMail", "com.google.android.gm"},
    {"Google Mail", "com.google.android.gm"},
    {"GoogleFiles", "com.google.android.apps.nbu.files"},
    {"googlefiles", "com.google.android.apps.nbu.files"},
    {"FilesbyGoogle", "com.google.android.apps.nbu.files"},
    {"GoogleCalendar", "com.google.android.calendar"},
    {"Google-Calendar", "com.google.android.calendar"},
    {"Google Calendar", "com.google.android.calendar"},
    {"google-calendar", "com.google.android.calendar"},
    {"google calendar", "com.google.android.calendar"},
    {"GoogleChat", "com.google.android.apps.dynamite"},
    {"Google Chat", "com.google.android.apps.dynamite"},
    {"Google-Chat", "com.google.android.apps.dynamite"},
    {"GoogleClock", "com.google.android.deskclock"},
    {"Google Clock", "com.google.android.deskclock"},
    {"Google-Clock", "com.google.android.deskclock"},
    {"GoogleContacts", "com.google.android.contacts"},
    {"Google-Contacts", "com.google.android.contacts"},
    {"Google Contacts", "com.google.android.contacts"},
    {"google-contacts", "com.google.android.contacts"},
    {"google contacts", "com.google.android.contacts"},
    {"GoogleDocs", "com.google.android.apps.docs.editors.docs"},
    {"Google Docs", "com.google.android.apps.docs.editors.docs"},
    {"googledocs", "com.google.android.apps.docs.editors.docs"},
    {"google docs", "com.google.android.apps.docs.editors.docs"},
    {"Google Drive", "com.google.android.apps.docs"},
    {"Google-Drive", "com.google.android.apps.docs"},
    {"google drive", "com.google.android.apps.docs"},
    {"google-drive", "com.google.android.apps.docs"},
    {"GoogleDrive", "com.google.android.apps.docs"},
    {"Googledrive", "com.google.android.apps.docs"},
    {"googledrive", "com.google.android.apps.docs"},
    {"GoogleFit", "com.google.android.apps.fitness"},
    {"googlefit", "com.google.android.apps.fitness"},
    {"GoogleKeep", "com.google.android.keep"},
    {"googlekeep", "com.google.android.keep"},
    {"GoogleMaps", "com.google.android.apps.maps"},
    {"Google Maps", "com.google.android.apps.maps"},
    {"googlemaps", "com.google.android.apps.maps"},
    {"google maps", "com.google.android.apps.maps"},
    {"Google Play Books", "com.google.android.apps.books"},
    {"Google-Play-Books", "com.google.android.apps.books"},
    {"google play books", "com.google.android.apps.books"},
    {"google-play-books", "com.google.android.apps.books"},
    {"GooglePlayBooks", "com.google.android.apps.books"},
    {"googleplaybooks", "com.google.android.apps.books"},
    {"GooglePlayStore", "com.android.vending"},
    {"Google Play Store", "com.android.vending"},
    {"Google-Play-Store", "com.android.vending"},
    {"GoogleSlides", "com.google.android.apps.docs.editors.slides"},
    {"Google Slides", "com.google.android.apps.docs.editors.slides"},
    {"Google-Slides", "com.google.android.apps.docs.editors.slides"},
    {"GoogleTasks", "com.google.android.apps.tasks"},
    {"Google Tasks", "com.google.android.apps.tasks"},
    {"Google-Tasks", "com.google.android.apps.tasks"},
    {"Joplin", "net.cozic.joplin"},
    {"joplin", "net.cozic.joplin"},
    {"McDonald", "com.mcdonalds.app"},
    {"mcdonald", "com.mcdonalds.app"},
    {"Osmand", "net.osmand"},
    {"osmand", "net.osmand"},
    {"PiMusicPlayer", "com.Project100Pi.themusicplayer"},
    {"pimusicplayer", "com.Project100Pi.themusicplayer"},
    {"Quora", "com.quora.android"},
    {"quora", "com.quora.android"},
    {"Reddit", "com.reddit.frontpage"},
    {"reddit", "com.reddit.frontpage"},
    {"RetroMusic", "code.name.monkey.retromusic"},
    {"retromusic", "code.name.monkey.retromusic"},
    {"SimpleCalendarPro", "com.scientificcalculatorplus.simplecalculator.basiccalculator.mathcalc"},
    {"SimpleSMSMessenger", "com.simplemobiletools.smsmessenger"},
    {"Telegram", "org.telegram.messenger"},
    {"temu", "com.einnovation.temu"},
    {"Temu", "com.einnovation.temu"},
    {"Tiktok", "com.zhiliaoapp.musically"},
    {"tiktok", "com.zhiliaoapp.musically"},
    {"Twitter", "com.twitter.android"},
    {"twitter", "com.twitter.android"},
    {"X", "com.twitter.android"},
    {"VLC", "org.videolan.vlc"},
    {"Whatsapp", "com.whatsapp"},
    {"WhatsApp", "com.whatsapp"},
    {"计算器", "com.android.calculator2"},
    {"日历", "com.android.calendar"},
    {"支付宝", "com.eg.android.AlipayGphone"},
    {"中国银行", "com.boc.bocweather"},
    {"工商银行", "com.icbc"},
    {"建设银行", "com.ccb"},
    {"农业银行", "com.android.bankabc"},
    {"招商银行", "cmb.cmcm"},
    {"山姆会员商店", "cn.samsclub.app"},
};

}  // namespace

// The span refers to the whole array in listed order without copying it, so the caller sees the
// same entries that packageForApp and appForPackage search.
std::span<const AppEntry> appTable() { return kApps; }

// Lookup is exact and case-sensitive: with the table as listed, "Clock" and "clock" give the same
// package, while "CLOCK" gives none.
std::optional<std::string_view> packageForApp(std::string_view name) {
    // The map is a function-local static, so it is built on the first call only. The language
    // makes that first initialisation happen once even when threads race. Every later call reuses
    // it, and each lookup is a logarithmic search.
    static const auto byName = [] {
        std::map<std::string_view, std::string_view> map;
        // emplace leaves an existing key untouched, so if a name were listed twice the first entry
        // would win, the same precedence as appForPackage's in-order scan.
        for (const auto& entry : kApps) map.emplace(entry.name, entry.package);
        return map;
    }();
    // The returned view points into the table's literals, so it stays valid after the call.
    if (auto found = byName.find(name); found != byName.end()) return found->second;
    return std::nullopt;
}

// A linear scan in table order, so the answer is the first name listed for the package: of the
// three entries naming one messaging package, the first is returned. A package listed nowhere
// gives none. The comparison is exact, with no trimming or case folding.
std::optional<std::string_view> appForPackage(std::string_view package) {
    for (const auto& entry : kApps)
        if (entry.package == package) return entry.name;
    return std::nullopt;
}

// Dot-separated segments of letters, digits and underscores, each starting with a letter;
// at least two segments, as Android requires of an app's package.
bool isValidPackageName(std::string_view name) {
    // If the split yields empty segments for a leading, trailing or doubled dot, the empty test
    // below rejects them.
    auto segments = platform::split(name, ".");
    // One segment is too few: "example" fails here, while "com.example" goes on.
    if (segments.size() < 2) return false;
    // Only ASCII letters count. A byte of a multi-byte UTF-8 character fails both this test and
    // the digit test, so a segment with a non-ASCII letter is rejected.
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (const auto& segment : segments) {
        // The first character must be a letter, so "com.1app" fails on its second segment.
        // "com._x" fails too, although an underscore is allowed later in a segment.
        if (segment.empty() || !isLetter(segment.front())) return false;
        // Hyphens, spaces and any other punctuation fail: "my-app.demo" is rejected at the hyphen.
        for (char c : segment)
            if (!isLetter(c) && !isDigit(c) && c != '_') return false;
    }
    // Reached only when there are at least two segments and each one passed both checks.
    return true;
}

}  // namespace tapwright
