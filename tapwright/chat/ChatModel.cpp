/*
 * Supplies the default image path: build the picture's whole data URL, put it into a copy of the
 * messages wherever the placeholder string stands, and send that copy through sendChat.
 */
#include "tapwright/chat/ChatModel.h"

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "platform/JsonSplice.h"

namespace tapwright {

std::string dataUrlPrefix(std::string_view mimeType) {
    std::string prefix = "data:";
    prefix.append(mimeType).append(";base64,");
    return prefix;
}

nlohmann::json withInlineImage(const nlohmann::json& messages, const InlineImage& image) {
    std::string url = dataUrlPrefix(image.mimeType);
    // The Base64 is appended straight after the prefix, so the URL is built in one string; the
    // caller's messages are left untouched because only the copy is changed.
    platform::appendBase64(url, image.bytes);
    nlohmann::json copy = messages;
    platform::replaceStringValues(copy, image.placeholder, url);
    return copy;
}

ChatResult ChatModel::sendChatWithImage(const nlohmann::json& messages, const InlineImage& image,
                                        const StreamCallback& onPiece) {
    return sendChat(withInlineImage(messages, image), onPiece);
}

}  // namespace tapwright
