#include "tapwright/phone/ADBClient.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Regex.h"
#include "platform/Text.h"

namespace tapwright {

namespace {

constexpr const char* kPhoneScreenshot = "/sdcard/screenshot.png";
constexpr const char* kADBKeyboardPackage = "com.android.adbkeyboard";
constexpr const char* kADBKeyboardIME = "com.android.adbkeyboard/.AdbIME";
constexpr const char* kLauncherCategory = "android.intent.category.LAUNCHER";
constexpr const char* kSystemHome = "System Home";

}  // namespace

const std::vector<ADBClient::AppEntry>& ADBClient::appTable() {
    static const std::vector<AppEntry> table = {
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
    return table;
}

ADBClient::ADBClient(platform::ProcessRunner& runner, platform::Clock& clock, std::string adbPath,
                     std::string deviceSerial)
    : runner_(runner), clock_(clock), adbPath_(std::move(adbPath)), deviceSerial_(std::move(deviceSerial)) {
    for (const auto& entry : appTable()) appPackages_.emplace(entry.name, entry.package);
}

std::string ADBClient::findADBPath(platform::ProcessRunner& runner) {
    if (auto which = runner.run({"/usr/bin/which", "adb"}); which.started && platform::isValidUtf8(which.output)) {
        auto path = platform::trim(which.output);
        if (!path.empty() && platform::fileExists(path)) return path;
    }
    std::vector<std::string> candidates;
    if (auto home = platform::homeDirectory()) {
        candidates.push_back(*home + "/.basketeer/platform-tools/adb");
        candidates.push_back(*home + "/Library/Android/sdk/platform-tools/adb");
    }
    for (const char* path : {"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb", "/bin/adb"})
        candidates.emplace_back(path);
    for (const auto& path : candidates) {
        if (platform::fileExists(path)) return path;
    }
    return "adb";
}

std::optional<std::string> ADBClient::runCommandWithOutput(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (args.empty() || args.front().find('/') == std::string::npos) argv.push_back(adbPath_);
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = runner_.run(argv);
    if (!result.started || !platform::isValidUtf8(result.output)) return std::nullopt;
    return std::move(result.output);
}

void ADBClient::runCommand(const std::vector<std::string>& args) {
    if (deviceSerial_.empty()) {
        runCommandWithOutput(args);
        return;
    }
    std::vector<std::string> full{"-s", deviceSerial_};
    full.insert(full.end(), args.begin(), args.end());
    runCommandWithOutput(full);
}

void ADBClient::sleepMs(std::int64_t ms) { clock_.sleepFor(std::chrono::milliseconds(ms)); }

std::optional<std::string> ADBClient::screenshot() {
    runCommand({"shell", "screencap", "-p", kPhoneScreenshot});
    // The local copy lives in a directory only this user can enter, made for this copy alone and
    // only while it is pulled: nobody can plant a link where adb writes, and a process killed
    // between captures leaves nothing behind.
    std::optional<std::string> picture;
    {
        platform::PrivateTempDir directory("tapwright");
        if (!directory.path().empty()) {
            const auto local = platform::joinPath(directory.path(), "screenshot.png");
            runCommand({"pull", kPhoneScreenshot, local});
            picture = platform::readFile(local);
        }
    }
    runCommand({"shell", "rm", kPhoneScreenshot});
    return picture;
}

std::string ADBClient::appNameForPackage(std::string_view package) const {
    for (const auto& entry : appTable())
        if (package == entry.package) return entry.name;
    return kSystemHome;
}

std::string ADBClient::currentApp() {
    static const platform::Regex activity(R"(([a-zA-Z0-9_\.]+)/\.)");
    auto output = runCommandWithOutput({"shell", "dumpsys", "window"});
    if (!output) return kSystemHome;
    auto lines = platform::split(*output, "\n");
    for (std::string_view marker : {"mCurrentFocus", "mFocusedApp"}) {
        for (const auto& line : lines) {
            if (!platform::contains(line, marker)) continue;
            auto match = activity.search(line);
            if (!match) continue;
            if (auto package = match->group(1, line)) return appNameForPackage(*package);
        }
    }
    return kSystemHome;
}

void ADBClient::tap(std::int64_t x, std::int64_t y) {
    runCommand({"shell", "input", "tap", std::to_string(x), std::to_string(y)});
    sleepMs(1000);
}

void ADBClient::doubleTap(std::int64_t x, std::int64_t y) {
    const std::vector<std::string> args{"shell", "input", "tap", std::to_string(x), std::to_string(y)};
    runCommand(args);
    sleepMs(100);
    runCommand(args);
    sleepMs(300);
}

void ADBClient::longPress(std::int64_t x, std::int64_t y) {
    auto sx = std::to_string(x), sy = std::to_string(y);
    runCommand({"shell", "input", "swipe", sx, sy, sx, sy, "3000"});
    sleepMs(500);
}

std::int64_t ADBClient::swipeDurationMs(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    std::int64_t dx = 0, dy = 0, dx2 = 0, dy2 = 0, d2 = 0;
    // Overflow anywhere means a distance far beyond the 400 ms threshold.
    if (__builtin_sub_overflow(x1, x2, &dx) || __builtin_sub_overflow(y1, y2, &dy) ||
        __builtin_mul_overflow(dx, dx, &dx2) || __builtin_mul_overflow(dy, dy, &dy2) ||
        __builtin_add_overflow(dx2, dy2, &d2))
        return 400;
    if (d2 < 300000) return 300;
    if (d2 <= 400999) return d2 / 1000;
    return 400;
}

void ADBClient::swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    runCommand({"shell", "input", "swipe", std::to_string(x1), std::to_string(y1), std::to_string(x2),
                std::to_string(y2), std::to_string(swipeDurationMs(x1, y1, x2, y2))});
    sleepMs(1000);
}

void ADBClient::pressBack() {
    runCommand({"shell", "input", "keyevent", "4"});
    sleepMs(1000);
}

void ADBClient::pressHome() {
    runCommand({"shell", "input", "keyevent", "KEYCODE_HOME"});
    sleepMs(1000);
}

void ADBClient::clearText() { runCommand({"shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"}); }

std::optional<std::string> ADBClient::detectAndSetADBKeyboard() {
    auto output = runCommandWithOutput({"shell", "settings", "get", "secure", "default_input_method"});
    if (!output) return std::nullopt;
    auto current = platform::trim(*output);
    if (!platform::contains(current, kADBKeyboardPackage)) runCommand({"shell", "ime", "set", kADBKeyboardIME});
    runCommand({"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", ""});
    return current;
}

void ADBClient::restoreKeyboard(const std::string& inputMethod) {
    if (!inputMethod.empty()) runCommand({"shell", "ime", "set", inputMethod});
}

void ADBClient::inputText(const std::string& text) {
    originalIME_ = detectAndSetADBKeyboard();
    clearText();
    sleepMs(100);
    // Only the Base64 form reaches the phone's shell, so any text arrives unchanged.
    runCommand({"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", platform::base64Encode(text)});
    if (originalIME_) {
        sleepMs(100);
        restoreKeyboard(*originalIME_);
        originalIME_.reset();
    }
}

bool ADBClient::isValidPackageName(std::string_view name) {
    auto segments = platform::split(name, ".");
    if (segments.size() < 2) return false;
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (const auto& segment : segments) {
        if (segment.empty() || !isLetter(segment.front())) return false;
        for (char c : segment)
            if (!isLetter(c) && !isDigit(c) && c != '_') return false;
    }
    return true;
}

bool ADBClient::launchApp(const std::string& name) {
    std::string package;
    if (auto it = appPackages_.find(name); it != appPackages_.end()) {
        package = it->second;
    } else if (isValidPackageName(name)) {
        package = name;
    } else {
        // adb shell hands its arguments to the phone's shell as one command line: a name that is
        // no package name could run commands there. Nothing starts, as for an unknown package.
        return true;
    }
    runCommand({"shell", "monkey", "-p", package, "-c", kLauncherCategory, "1"});
    sleepMs(1000);
    return true;
}

void ADBClient::wait(std::uint32_t seconds) { clock_.sleepFor(std::chrono::seconds(seconds)); }

}  // namespace tapwright
