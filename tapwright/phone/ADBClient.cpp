#include "tapwright/phone/ADBClient.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Image.h"
#include "platform/Regex.h"
#include "platform/Text.h"

namespace tapwright {

namespace {

using namespace std::chrono_literals;

constexpr const char* kPhoneScreenshot = "/sdcard/screenshot.png";
constexpr const char* kADBKeyboardPackage = "com.android.adbkeyboard";
constexpr const char* kADBKeyboardIME = "com.android.adbkeyboard/.AdbIME";
constexpr const char* kLauncherCategory = "android.intent.category.LAUNCHER";
constexpr const char* kSystemHome = "System Home";
// adb shell joins its arguments with spaces into one command line. Over the old shell protocol,
// which phones without shell v2 still speak, the adb client refuses a line longer than this ("error:
// shell command too long") and sends nothing.
constexpr std::size_t kMaxShellCommandBytes = 4090;
// The words in front of each typed piece, as the command line carries them.
constexpr std::string_view kTypingCommand = "am broadcast -a ADB_INPUT_B64 --es msg ";
// Headroom below that limit for adb versions that count a byte or two more.
constexpr std::size_t kShellCommandMargin = 64;
// The ADB Keyboard decodes each broadcast on its own: text goes in pieces whose Base64 form (plain
// words, never quoted) keeps every command line within that limit, however long the text. Base64
// comes in groups of four characters.
constexpr std::size_t kMaxBase64PerBroadcast =
    (kMaxShellCommandBytes - kTypingCommand.size() - kShellCommandMargin) / 4 * 4;
constexpr std::size_t kMaxMessageChars = 200;

// "30 s", or milliseconds for a limit that is not whole seconds.
std::string limitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// Where to cut text at a character boundary at or before `at` bytes; past the first character
// when even that is longer.
std::size_t boundaryBefore(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    std::size_t cut = at;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut > 0 ? cut : platform::decodeUtf8At(text, 0).length;
}

// One line of adb's output fit for the console: control characters dropped, at most
// kMaxMessageChars bytes (cut at a character), no full stop at its end.
std::string consoleLine(std::string_view line) {
    std::string clean;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        clean += c;
    }
    clean = platform::trim(platform::repairUtf8(clean));
    if (clean.size() > kMaxMessageChars) clean.resize(boundaryBefore(clean, kMaxMessageChars));
    while (!clean.empty() && clean.back() == '.') clean.pop_back();
    return clean;
}

// A line adb prints about its own server while it starts one or fails to ("* daemon not running;
// starting now at tcp:5037", "* daemon started successfully", "* cannot start server on remote
// host", "* failed to start daemon"): never the command's output, never its cause.
bool isServerChatter(std::string_view line) {
    return line.starts_with("* daemon ") || line.starts_with("* cannot start server") ||
           line.starts_with("* failed to start daemon");
}

// adb's own log format, "adb W 12-13 03:22:32 12345 12345 network.cpp:150] message": the message,
// or none for any other line.
std::optional<std::string> adbLogMessage(std::string_view line) {
    static const platform::Regex logLine(
        R"(^\S+ [VDIWEF] [0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]+)? +[0-9]+ +[0-9]+ [^\]]*\] ?(.*)$)");
    auto match = logLine.search(line);
    if (!match) return std::nullopt;
    return std::string(match->group(1, line).value_or(""));
}

// What the command itself printed: adb's server chatter and its own log lines taken out, every
// other line byte for byte.
std::string commandOutput(std::string_view output) {
    std::string kept;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const auto line = output.substr(0, end == std::string_view::npos ? output.size() : end + 1);
        output.remove_prefix(line.size());
        const auto bare = platform::trim(line);
        if (isServerChatter(bare) || adbLogMessage(bare)) continue;
        kept += line;
    }
    return kept;
}

// The line of adb's output that says what went wrong: the first that is not blank and not chatter
// about adb's server, adb's log lines reduced to their message; for a Java exception on the phone,
// the exception itself rather than the line announcing it.
std::string adbMessage(std::string_view output) {
    std::vector<std::string> lines;
    for (auto& line : platform::splitLines(platform::repairUtf8(output))) {
        auto bare = platform::trim(line);
        if (auto message = adbLogMessage(bare)) bare = platform::trim(*message);
        if (!bare.empty() && !isServerChatter(bare)) lines.push_back(std::move(bare));
    }
    if (lines.empty()) return {};
    if (lines[0].starts_with("Exception occurred while executing") && lines.size() > 1) return consoleLine(lines[1]);
    return consoleLine(lines[0]);
}

// Where adb looked for its server when it could not reach it ("127.0.0.1:5037"); none when the
// output says nothing of the kind.
std::optional<std::string> unreachableServer(std::string_view output) {
    static const platform::Regex quoted(R"(failed to connect to '([^'\s]+:[0-9]+)')");
    static const platform::Regex daemonAt(R"(cannot connect to daemon at tcp:(?:([^\s:]+):)?([0-9]+))");
    if (auto match = quoted.search(output)) return std::string(*match->group(1, output));
    if (auto match = daemonAt.search(output)) {
        // A bare port is adb's own default: the server on this machine.
        return std::string(match->group(1, output).value_or("127.0.0.1")) + ":" +
               std::string(*match->group(2, output));
    }
    if (platform::contains(output, "cannot connect to daemon")) return "127.0.0.1:5037";
    return std::nullopt;
}

// What to do about adb's refusal to reach a device; empty when the output is no such refusal.
std::string deviceHint(std::string_view output) {
    if (platform::contains(output, "unauthorized")) return "accept the USB debugging prompt on the phone";
    if (platform::contains(output, "more than one device"))
        return "choose one with PHONE_AGENT_DEVICE in the config file; adb devices lists them";
    if (platform::contains(output, "no devices/emulators found")) return "connect the phone and turn on USB debugging";
    if (platform::contains(output, "device offline")) return "reconnect the phone";
    if (platform::contains(output, "device '") && platform::contains(output, "' not found"))
        return "compare PHONE_AGENT_DEVICE with the serials adb devices lists";
    return {};
}

// Output that reports a failure whatever the exit status: over the old shell protocol the phone's
// command always exits with 0, over shell v2 its own status comes back; the words are the same.
bool reportsFailure(std::string_view output) {
    if (platform::contains(output, "Exception occurred while executing") ||
        platform::contains(output, "Unknown input method") || platform::contains(output, "shell command too long"))
        return true;
    // The phone's shell and its service manager, at the start of a line.
    for (const auto& line : platform::splitLines(output)) {
        const auto bare = platform::trim(line);
        if (bare.starts_with("/system/bin/sh: ") || bare.starts_with("cmd: Can't find service") ||
            bare.starts_with("cmd: Failure calling service"))
            return true;
    }
    return false;
}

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
                     std::string deviceSerial, ADBDeadlines deadlines)
    : runner_(runner),
      clock_(clock),
      adbPath_(std::move(adbPath)),
      deviceSerial_(std::move(deviceSerial)),
      deadlines_(deadlines),
      // A picture that cannot be decoded is not taken for a dark screen: it goes to the model as it is.
      isOneColour_([](std::string_view png) { return platform::isOneColourPng(png).value_or(false); }) {
    for (const auto& entry : appTable()) appPackages_.emplace(entry.name, entry.package);
}

std::vector<std::string> ADBClient::searchedPlaces() {
    std::vector<std::string> places;
    if (auto home = platform::homeDirectory()) {
        places.push_back(*home + "/.basketeer/platform-tools/adb");
        places.push_back(*home + "/Library/Android/sdk/platform-tools/adb");
    }
    for (const char* path : {"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb", "/bin/adb"})
        places.emplace_back(path);
    return places;
}

std::string ADBClient::findADBPath(platform::ProcessRunner& runner) {
    const platform::RunOptions options{ADBDeadlines{}.command, platform::ChildInput::None};
    if (auto which = runner.run({"/usr/bin/which", "adb"}, {}, options);
        which.started && !which.timedOut && platform::isValidUtf8(which.output)) {
        auto path = platform::trim(which.output);
        if (!path.empty() && platform::fileExists(path)) return path;
    }
    for (const auto& path : searchedPlaces()) {
        if (platform::fileExists(path)) return path;
    }
    return "adb";
}

std::string ADBClient::commandName(const std::vector<std::string>& args) {
    std::string name = "adb";
    if (args.empty()) return name;
    name += " " + args.front();
    if (args.front() != "shell") return name;
    // The shell command and its verb ("input tap", "am broadcast"), never coordinates or text.
    auto isWord = [](const std::string& word) {
        if (word.empty()) return false;
        for (char c : word)
            if (c < 'a' || c > 'z') return false;
        return true;
    };
    for (std::size_t i = 1; i < args.size() && i <= 2 && isWord(args[i]); ++i) name += " " + args[i];
    return name;
}

std::string ADBClient::shellWord(std::string_view word) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-+=/.,:@%").find(c) != std::string_view::npos;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
    // Inside single quotes nothing is special but the quote itself, which closes, is written as
    // \' and reopens.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::chrono::milliseconds ADBClient::deadlineFor(const std::vector<std::string>& args) const {
    const bool capture = (!args.empty() && args[0] == "pull") ||
                         (args.size() > 1 && args[0] == "shell" && args[1] == "screencap");
    return capture ? deadlines_.capture : deadlines_.command;
}

ADBClient::Run ADBClient::run(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    std::vector<std::string> argv;
    if (args.empty() || args.front().find('/') == std::string::npos) {
        argv.push_back(adbPath_);
        argv.insert(argv.end(), serverOptions_.begin(), serverOptions_.end());
        if (!deviceSerial_.empty()) argv.insert(argv.end(), {"-s", deviceSerial_});
    }
    // adb shell joins what follows it with spaces and the phone's shell splits that line again:
    // each argument goes as one shell word, so it arrives as it was, empty ones included.
    const bool shell = !args.empty() && args.front() == "shell";
    for (std::size_t i = 0; i < args.size(); ++i) argv.push_back(shell && i > 0 ? shellWord(args[i]) : args[i]);
    // adb never asks anything: typed keys must not reach it (or the phone through it).
    Run result;
    result.process = runner_.run(argv, {}, platform::RunOptions{deadline, platform::ChildInput::None});
    const auto& process = result.process;
    result.stopped = !process.started || process.timedOut || process.interrupted;
    if (process.started && !process.timedOut && platform::isValidUtf8(process.output))
        result.output = commandOutput(process.output);
    result.ok = process.succeeded() && !process.interrupted;
    return result;
}

std::string ADBClient::describe(const std::vector<std::string>& args, const Run& run) const {
    const auto& process = run.process;
    const auto name = commandName(args);
    if (process.interrupted) return name + " was interrupted";
    if (!process.started) {
        if (adbPath_ == "adb") {
            std::string text = "adb not found: looked on PATH and at";
            const auto places = searchedPlaces();
            for (std::size_t i = 0; i < places.size(); ++i) text += (i == 0 ? " " : ", ") + places[i];
            return text + " (install it: sudo apt install adb on Debian/Ubuntu, brew install --cask android-platform-tools on macOS)";
        }
        return "adb could not be started: " + adbPath_ + ": " + process.startError;
    }
    if (process.timedOut) return name + " timed out after " + limitText(process.timeLimit);
    if (const auto server = unreachableServer(process.output)) {
        // A server chosen by the setting is the user's to check, not adb's to start.
        const std::string chosen = serverOptions_.empty() ? "" : ", set by PHONE_AGENT_ADB_SERVER";
        return "cannot reach the adb server at " + *server + chosen + " (is adb installed and allowed to start its server?)";
    }
    const auto message = adbMessage(process.output);
    if (const auto hint = deviceHint(process.output); !hint.empty() && !message.empty()) {
        return message + " (" + hint + ")";
    }
    if (!message.empty()) return name + " failed: " + message;
    if (process.exited) return name + " failed with exit status " + std::to_string(process.exitStatus);
    return name + " ended by signal " + std::to_string(process.termSignal);
}

std::optional<std::string> ADBClient::runCommandWithOutput(const std::vector<std::string>& args) {
    return run(args, deadlineFor(args)).output;
}

void ADBClient::runCommand(const std::vector<std::string>& args) { run(args, deadlineFor(args)); }

bool ADBClient::inputCommand(const std::vector<std::string>& args, PhoneOutcome& outcome) {
    auto result = run(args, deadlines_.command);
    if (result.stopped) outcome.fail(describe(args, result));
    return !result.stopped;
}

bool ADBClient::typingStep(const std::vector<std::string>& args, PhoneOutcome& outcome) {
    auto result = run(args, deadlines_.command);
    if (result.ok && !reportsFailure(result.process.output)) return true;
    outcome.fail(describe(args, result));
    return false;
}

void ADBClient::sleepMs(std::int64_t ms) { clock_.sleepFor(std::chrono::milliseconds(ms)); }

Screenshot ADBClient::pullScreenshot() {
    Screenshot shot;
    auto& outcome = shot.outcome;
    const std::vector<std::string> capture{"shell", "screencap", "-p", kPhoneScreenshot};
    const auto captured = run(capture, deadlines_.capture);
    // A phone whose adb passes no exit status on still leaves a picture to pull: only the picture
    // decides, and a failure before it is the cause when there is none.
    if (!captured.ok || reportsFailure(captured.process.output)) outcome.fail(describe(capture, captured));
    if (captured.stopped) return shot;

    // The local copy lives in a directory only this user can enter, made for this copy alone and
    // only while it is pulled: nobody can plant a link where adb writes, and a process killed
    // between captures leaves nothing behind.
    platform::ReadResult picture;
    bool pullStopped = false;
    {
        platform::PrivateTempDir directory("tapwright");
        if (directory.path().empty()) {
            outcome.fail("No private temporary folder for the screenshot could be made");
        } else {
            const auto local = platform::joinPath(directory.path(), "screenshot.png");
            const std::vector<std::string> pull{"pull", kPhoneScreenshot, local};
            const auto pulled = run(pull, deadlines_.capture);
            pullStopped = pulled.stopped;
            if (!pulled.ok) outcome.fail(describe(pull, pulled));
            if (!pulled.stopped) picture = platform::readFileWithReason(local);
        }
    }
    if (!pullStopped) runCommand({"shell", "rm", kPhoneScreenshot});
    if (!picture.content) {
        outcome.fail("The screenshot could not be read: " + picture.error);
        return shot;
    }
    return {std::move(picture.content), {}};
}

Screenshot ADBClient::screenshot() {
    auto shot = pullScreenshot();
    if (!shot.png) return shot;
    if (shot.png->empty()) {
        return {std::nullopt,
                PhoneOutcome::failed(
                    "The screenshot is empty: the screen may be off, locked, or showing a protected window")};
    }
    if (!platform::pngDimensions(*shot.png)) {
        return {std::nullopt, PhoneOutcome::failed("The screenshot is not a readable PNG image (" +
                                                   std::to_string(shot.png->size()) + " bytes)")};
    }
    if (!toldBlankScreen_ && isOneColour_ && isOneColour_(*shot.png)) {
        toldBlankScreen_ = true;
        shot.outcome.notice(
            "The screenshot is all one colour: the screen may be off, locked, or showing a protected window");
    }
    return shot;
}

std::string ADBClient::appNameForPackage(std::string_view package) const {
    for (const auto& entry : appTable())
        if (package == entry.package) return entry.name;
    return kSystemHome;
}

AppOnScreen ADBClient::currentApp() {
    static const platform::Regex activity(R"(([a-zA-Z0-9_\.]+)/\.)");
    const std::vector<std::string> query{"shell", "dumpsys", "window"};
    auto result = run(query, deadlines_.command);
    AppOnScreen app{kSystemHome, {}};
    // Only a time-out is worth a line: without a phone the screenshot has already said so.
    if (result.process.timedOut) app.outcome.notice(describe(query, result));
    if (!result.output) return app;
    auto lines = platform::split(*result.output, "\n");
    for (std::string_view marker : {"mCurrentFocus", "mFocusedApp"}) {
        for (const auto& line : lines) {
            if (!platform::contains(line, marker)) continue;
            auto match = activity.search(line);
            if (!match) continue;
            if (auto package = match->group(1, line)) {
                app.name = appNameForPackage(*package);
                return app;
            }
        }
    }
    return app;
}

PhoneOutcome ADBClient::tap(std::int64_t x, std::int64_t y) {
    PhoneOutcome outcome;
    inputCommand({"shell", "input", "tap", std::to_string(x), std::to_string(y)}, outcome);
    sleepMs(1000);
    return outcome;
}

PhoneOutcome ADBClient::doubleTap(std::int64_t x, std::int64_t y) {
    PhoneOutcome outcome;
    const std::vector<std::string> args{"shell", "input", "tap", std::to_string(x), std::to_string(y)};
    if (!inputCommand(args, outcome)) return outcome;
    sleepMs(100);
    inputCommand(args, outcome);
    sleepMs(300);
    return outcome;
}

PhoneOutcome ADBClient::longPress(std::int64_t x, std::int64_t y) {
    PhoneOutcome outcome;
    auto sx = std::to_string(x), sy = std::to_string(y);
    inputCommand({"shell", "input", "swipe", sx, sy, sx, sy, "3000"}, outcome);
    sleepMs(500);
    return outcome;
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

PhoneOutcome ADBClient::swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    PhoneOutcome outcome;
    inputCommand({"shell", "input", "swipe", std::to_string(x1), std::to_string(y1), std::to_string(x2),
                  std::to_string(y2), std::to_string(swipeDurationMs(x1, y1, x2, y2))},
                 outcome);
    sleepMs(1000);
    return outcome;
}

PhoneOutcome ADBClient::pressBack() {
    PhoneOutcome outcome;
    inputCommand({"shell", "input", "keyevent", "4"}, outcome);
    sleepMs(1000);
    return outcome;
}

PhoneOutcome ADBClient::pressHome() {
    PhoneOutcome outcome;
    inputCommand({"shell", "input", "keyevent", "KEYCODE_HOME"}, outcome);
    sleepMs(1000);
    return outcome;
}

PhoneOutcome ADBClient::clearText() {
    PhoneOutcome outcome;
    typingStep({"shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"}, outcome);
    return outcome;
}

std::optional<std::string> ADBClient::detectAndSetADBKeyboard(PhoneOutcome& outcome) {
    const std::vector<std::string> query{"shell", "settings", "get", "secure", "default_input_method"};
    auto result = run(query, deadlines_.command);
    if (!result.ok || reportsFailure(result.process.output)) {
        outcome.fail(describe(query, result));
        return std::nullopt;
    }
    // Output that is no text names no input method: typing goes ahead without switching.
    if (!result.output) return std::nullopt;
    auto current = platform::trim(*result.output);
    if (!platform::contains(current, kADBKeyboardPackage)) {
        const std::vector<std::string> toKeyboard{"shell", "ime", "set", kADBKeyboardIME};
        auto set = run(toKeyboard, deadlines_.command);
        if (!set.ok || reportsFailure(set.process.output)) {
            outcome.fail(describe(toKeyboard, set));
            // The phone answered and refused: the keyboard is not there to switch to.
            if (!set.stopped && deviceHint(set.process.output).empty() && !toldKeyboardMissing_) {
                toldKeyboardMissing_ = true;
                std::string adb = "adb";
                for (const auto& option : serverOptions_) adb += " " + option;
                if (!deviceSerial_.empty()) adb += " -s " + deviceSerial_;
                outcome.notice("The ADB Keyboard is not installed or not enabled on the phone; check with: " + adb +
                       " shell ime list -s");
            }
            return std::nullopt;
        }
    }
    // An empty message wakes the keyboard. Whatever becomes of it, the clear and the text that
    // follow are the steps that count: a warm-up that fails never keeps them from the phone.
    run({"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", ""}, deadlines_.command);
    return current;
}

bool ADBClient::isInputMethodId(std::string_view id) {
    const auto slash = id.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == id.size()) return false;
    if (id.find('/', slash + 1) != std::string_view::npos) return false;
    for (char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '$' || c == '/';
        if (!allowed) return false;
    }
    return true;
}

PhoneOutcome ADBClient::restoreKeyboard(const std::string& inputMethod) {
    PhoneOutcome outcome;
    if (inputMethod.empty()) return outcome;
    // Every argument reaches the phone's shell as one word, so no id can run anything there; one
    // that is no package/class cannot name an input method either, and is not sent.
    if (!isInputMethodId(inputMethod)) {
        outcome.notice(
            "The keyboard was not switched back: the previous input method's id is not of the form package/class");
        return outcome;
    }
    const std::vector<std::string> args{"shell", "ime", "set", inputMethod};
    auto result = run(args, deadlines_.command);
    // The text has arrived by now; a keyboard left as it is does not undo that.
    if (!result.ok || reportsFailure(result.process.output))
        outcome.notice("The keyboard was not switched back: " + describe(args, result));
    return outcome;
}

std::vector<std::string> ADBClient::piecesForBroadcast(std::string_view text, std::size_t maxBase64) {
    const std::size_t maxBytes = std::max<std::size_t>(maxBase64 / 4, 1) * 3;
    std::vector<std::string> pieces;
    do {
        const auto cut = boundaryBefore(text, maxBytes);
        pieces.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
    } while (!text.empty());
    return pieces;
}

PhoneOutcome ADBClient::inputText(const std::string& text) {
    PhoneOutcome outcome;
    const auto originalIME = detectAndSetADBKeyboard(outcome);
    // Any step that fails stops the typing: the rest of the text would not arrive whole.
    if (outcome.done && typingStep({"shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"}, outcome)) {
        sleepMs(100);
        // Only the Base64 form reaches the phone's shell, so any text arrives unchanged.
        for (const auto& piece : piecesForBroadcast(text, kMaxBase64PerBroadcast)) {
            if (!typingStep({"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg",
                             platform::base64Encode(piece)},
                            outcome))
                break;
        }
    }
    if (originalIME) {
        sleepMs(100);
        outcome.add(restoreKeyboard(*originalIME));
    }
    return outcome;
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

PhoneOutcome ADBClient::launchApp(const std::string& name) {
    PhoneOutcome outcome;
    std::string package;
    if (auto it = appPackages_.find(name); it != appPackages_.end()) {
        package = it->second;
    } else if (isValidPackageName(name)) {
        package = name;
    } else {
        // Every argument reaches the phone's shell as one word, so no name can run anything there;
        // one that is no package name cannot name an app either. Nothing starts, as for an
        // unknown package.
        return outcome;
    }
    inputCommand({"shell", "monkey", "-p", package, "-c", kLauncherCategory, "1"}, outcome);
    sleepMs(1000);
    return outcome;
}

PhoneOutcome ADBClient::wait(std::uint32_t seconds) {
    clock_.sleepFor(std::chrono::seconds(seconds));
    return {};
}

}  // namespace tapwright
