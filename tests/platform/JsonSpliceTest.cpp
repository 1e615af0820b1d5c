/*
 * Checks platform::dumpWithSplicedBase64 against a plain reference, straightforward, which swaps
 * each string value equal to the placeholder for the prefix plus Base64 text and then dumps the
 * tree. The two outputs must be identical byte for byte. This holds for random images of many
 * sizes, and for bodies where the placeholder is missing, repeated, used as a key or inside other
 * text, or where strings need escaping or hold invalid UTF-8.
 */
#include "platform/JsonSplice.h"

#include "platform/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using nlohmann::json;

constexpr std::string_view kPlaceholder = "@@screenshot@@";
constexpr std::string_view kPngPrefix = "data:image/png;base64,";

// What the body would be with the whole data URL put into the tree.
std::string straightforward(json body, const std::string& placeholder, std::string_view prefix,
                            std::string_view bytes) {
    // The recursion visits array elements and object values, never keys, so a key equal to the
    // placeholder stays as it is.
    const std::function<void(json&)> replace = [&](json& value) {
        if (value.is_string() && value.get<std::string>() == placeholder) {
            value = std::string(prefix) + platform::base64Encode(bytes);
        } else if (value.is_structured()) {
            for (auto& member : value) replace(member);
        }
    };
    replace(body);
    // Output is compact (indent -1), non-ASCII is not escaped, and invalid UTF-8 is replaced with
    // U+FFFD. The spliced text must match these exact settings.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The user text holds non-ASCII, a newline, a quote and a tab, so the dump has escapes near the
// spliced string.
json chatBody(const std::string& url, const std::string& text = "打开设置\n\"quoted\"\ttab") {
    const json message = {{"role", "user"},
                          {"content", json::array({{{"type", "image_url"}, {"image_url", {{"url", url}}}},
                                                   {{"type", "text"}, {"text", text}}})}};
    return {{"model", "vision"}, {"messages", json::array({{{"role", "system"}, {"content", "rules"}}, message})},
            {"max_tokens", 4096}, {"temperature", 0.0}, {"top_p", 0.1}, {"enable_thinking", false}};
}

TEST(JsonSplice, SameTextAsPuttingTheDataUrlIntoTheTree) {
    std::mt19937 random(11);
    const std::string placeholder(kPlaceholder);
    // Sizes 0 to 6 cover each length remainder modulo 3 twice, and so each Base64 padding case;
    // 65537 gives a long encoding. The fixed seed gives the same bytes on every run.
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 1000u, 65537u}) {
        SCOPED_TRACE(size);
        std::string image(size, '\0');
        for (auto& byte : image) byte = static_cast<char>(random());
        const json body = chatBody(placeholder);
        EXPECT_EQ(platform::dumpWithSplicedBase64(body, kPlaceholder, kPngPrefix, image),
                  straightforward(body, placeholder, kPngPrefix, image));
    }
}

TEST(JsonSplice, AmbiguousPlacesStillGiveTheSameText) {
    const std::string placeholder(kPlaceholder);
    const std::string image = "\x89PNG\r\n\x1a\n\x00\x01";
    struct Case {
        const char* name;
        json body;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"placeholder absent", chatBody("http://example.com/a.png"), std::string(kPngPrefix)},
        {"placeholder twice", json::array({placeholder, placeholder}), std::string(kPngPrefix)},
        {"placeholder also a key", json{{placeholder, placeholder}}, std::string(kPngPrefix)},
        {"other text ends with a quote and the placeholder", chatBody(placeholder, "x\"" + placeholder),
         std::string(kPngPrefix)},
        {"other text holds the placeholder", chatBody(placeholder, "see " + placeholder + " here"),
         std::string(kPngPrefix)},
        {"invalid UTF-8 elsewhere is replaced", chatBody(placeholder, "bad \xff\xfe byte"), std::string(kPngPrefix)},
        {"prefix needing escapes", chatBody(placeholder), "a\"b\\c\n中"},
        {"prefix not valid UTF-8", chatBody(placeholder), "bad\xe4"},
        {"placeholder is the whole document", json(placeholder), std::string(kPngPrefix)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::dumpWithSplicedBase64(c.body, kPlaceholder, c.prefix, image),
                  straightforward(c.body, placeholder, c.prefix, image));
    }
}

}  // namespace
