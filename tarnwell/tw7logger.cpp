#include "tw7logger.h"

#include <iostream>
#include <stdexcept>
#include <string_view>

namespace Tarnwell {

// g_logger and g_loggerMutex are defined with the other process globals (twglobals.cpp).

SharedSlot<TW7Logger>* GetLogger() {
    return &g_logger;
}

void TW7Logger::CreateInstance() {
    if (g_logger.load())
        return;
    std::lock_guard lock(g_loggerMutex);
    if (g_logger.load())
        return;
    try {
        std::shared_ptr<TW7Logger> logger(new TW7Logger);
        logger->client_.Reset(P7_Client_Get_Shared(L"Tarnwell"));
        if (!logger->client_)
            throw std::runtime_error("Fail to get logger shared instance");
        logger->trace_.Reset(P7_Create_Trace(logger->client_.Get(), L"TW", nullptr));
        if (!logger->trace_)
            throw std::runtime_error("Fail to get create trace");
        logger->trace_->Register_Module(L"Common", &logger->module_);
        g_logger.store(std::move(logger));
    } catch (const std::exception& e) {
        // The partly built tracer has released what it obtained.
        std::cout << "Failed to initialize create logger: " << e.what() << std::endl;
    }
}

void TW7Logger::ReleaseInstance() {
    std::shared_ptr<TW7Logger> released;
    std::lock_guard lock(g_loggerMutex);
    released = g_logger.exchange(nullptr);
}

TW7Logger::~TW7Logger() = default;

namespace {

// "R ns::C::f(args) const [with T = int]" -> "ns::C::f". Anything it cannot follow (lambdas,
// conversion operators) is kept whole.
std::string QualifiedName(std::string_view signature) {
    const std::string whole(signature);
    if (const auto with = signature.find(" [with "); with != std::string_view::npos)
        signature = signature.substr(0, with);
    const auto close = signature.rfind(')');
    if (close == std::string_view::npos || signature.back() == '>')
        return whole;
    // The opening parenthesis of the parameter list.
    int depth = 0;
    std::size_t open = close + 1;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (signature[i] == ')')
            ++depth;
        else if (signature[i] == '(' && --depth == 0) {
            open = i;
            break;
        }
    }
    if (open > close)
        return whole;
    // The name runs back to the blank that ends the return type (blanks inside <> belong to it).
    std::size_t start = 0;
    depth = 0;
    for (std::size_t i = open; i-- > 0;) {
        const char c = signature[i];
        if (c == '>' || c == ')')
            ++depth;
        else if (c == '<' || c == '(')
            --depth;
        else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
        if (depth < 0)
            return whole;
    }
    if (start >= open)
        return whole;
    return std::string(signature.substr(start, open - start));
}

}  // namespace

TraceFunctionName::TraceFunctionName(const char* signature)
    : name_(signature != nullptr ? QualifiedName(signature) : std::string()) {}

}  // namespace Tarnwell
