#include "tapwright/chat/ChatModel.h"

#include <nlohmann/json.hpp>

#include "platform/Base64.h"

namespace tapwright {

namespace {

void replaceStrings(nlohmann::json& value, std::string_view text, const std::string& replacement) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() == text) value = replacement;
    } else if (value.is_structured()) {
        for (auto& member : value) replaceStrings(member, text, replacement);
    }
}

}  // namespace

std::string dataUrlPrefix(std::string_view mimeType) {
    std::string prefix = "data:";
    prefix.append(mimeType).append(";base64,");
    return prefix;
}

nlohmann::json withInlineImage(const nlohmann::json& messages, const InlineImage& image) {
    std::string url = dataUrlPrefix(image.mimeType);
    platform::appendBase64(url, image.bytes);
    nlohmann::json copy = messages;
    replaceStrings(copy, image.placeholder, url);
    return copy;
}

ChatResult ChatModel::sendChatWithImage(const nlohmann::json& messages, const InlineImage& image,
                                        const StreamCallback& onPiece) {
    return sendChat(withInlineImage(messages, image), onPiece);
}

}  // namespace tapwright
