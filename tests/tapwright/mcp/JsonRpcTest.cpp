#include "tapwright/mcp/JsonRpc.h"

#include <gtest/gtest.h>

namespace tapwright::mcp {
namespace {

TEST(JsonRpcTest, EachLineIsReadAsItsKindOfMessageOrAsTheErrorToAnswer) {
    using Kind = Message::Kind;
    struct Case {
        const char* name;
        const char* line;
        Kind kind;
        int errorCode;
    };
    const Case cases[] = {
        {"request", R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{}})", Kind::Request, 0},
        {"request with a string id", R"({"jsonrpc":"2.0","id":"a","method":"ping"})", Kind::Request, 0},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::Notification, 0},
        {"result", R"({"jsonrpc":"2.0","id":"q","result":{"action":"accept"}})", Kind::Response, 0},
        {"error response", R"({"jsonrpc":"2.0","id":"q","error":{"code":-1,"message":"no"}})", Kind::Response, 0},
        {"not JSON", "{\"jsonrpc\":", Kind::Invalid, kParseError},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"method\":\"\xff\"}", Kind::Invalid, kParseError},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Kind::Invalid, kInvalidRequest},
        {"a bare value", "42", Kind::Invalid, kInvalidRequest},
        {"no jsonrpc member", R"({"id":1,"method":"ping"})", Kind::Invalid, kInvalidRequest},
        {"another version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", Kind::Invalid, kInvalidRequest},
        {"id that is an object", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", Kind::Invalid, kInvalidRequest},
        {"method that is a number", R"({"jsonrpc":"2.0","id":1,"method":3})", Kind::Invalid, kInvalidRequest},
        {"params that are a string", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":"x"})", Kind::Invalid,
         kInvalidRequest},
        {"result and error both", R"({"jsonrpc":"2.0","id":1,"result":{},"error":{}})", Kind::Invalid,
         kInvalidRequest},
        {"result without id", R"({"jsonrpc":"2.0","result":{}})", Kind::Invalid, kInvalidRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = parseMessage(c.line);
        EXPECT_EQ(message.kind, c.kind);
        EXPECT_EQ(message.errorCode, c.errorCode);
        EXPECT_EQ(message.kind == Kind::Invalid, !message.problem.empty());
    }
}

TEST(JsonRpcTest, AMessageIsOneLineWhateverItsTextHolds) {
    const auto line = responseLine(1, {{"text", "第一行\n第二行 \xff"}});
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto back = Json::parse(line);
    EXPECT_EQ(back["result"]["text"], "第一行\n第二行 \xEF\xBF\xBD");
    EXPECT_EQ(Json::parse(errorLine(nullptr, kParseError, "Parse error")),
              Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"));
}

}  // namespace
}  // namespace tapwright::mcp
