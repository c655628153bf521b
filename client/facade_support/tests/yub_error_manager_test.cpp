#include <gtest/gtest.h>

#include "yub_error_manager.h"

namespace {

TEST(YUBErrorManager, CodesBecomeErrorsOfTheLayer)
{
    EXPECT_EQ(YUBErrorManager::errorWithErrorCode(0), nullptr);
    EXPECT_EQ(YUBErrorManager::getDescription(0), "Unknown error.");
    const struct {
        int64_t code;
        const char* text;
    } cases[] = {
        {-50009, "Invalid parameter."},
        {-12345, "Unknown error."},
        {-32262, "Excee the limit of linked deviced."},
        {-9601, "Http engine is unreachable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        fw::ErrorPtr error = YUBErrorManager::errorWithErrorCode(c.code);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), "YubErrorDomain");
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->userInfo(), (fw::Dictionary{{fw::kLocalizedDescriptionKey, c.text}}));
        EXPECT_EQ(error->underlyingError(), nullptr);
    }
}

TEST(YUBErrorManager, EngineErrorsAreWrapped)
{
    EXPECT_EQ(YUBErrorManager::errorWithError(nullptr), nullptr);
    const fw::Dictionary described{{fw::kLocalizedDescriptionKey, "x"}, {"extra", 1}};
    const fw::Dictionary emptyText{{fw::kLocalizedDescriptionKey, ""}, {"extra", 1}};
    const fw::Dictionary noText{{"extra", 1}};
    const struct {
        const char* name;
        fw::ErrorPtr error;
        fw::Dictionary innerInfo;
    } cases[] = {
        {"described", fw::Error::make("Any", -14118, described), described},
        {"empty text", fw::Error::make("Any", 42, emptyText), {{fw::kLocalizedDescriptionKey, "42"}, {"extra", 1}}},
        {"no text", fw::Error::make("Any", 7, noText), noText},
        {"already ours", fw::Error::make("YubErrorDomain", -50009, described), described},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fw::ErrorPtr outer = YUBErrorManager::errorWithError(c.error);
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(outer->domain(), "YubErrorDomain");
        EXPECT_EQ(outer->code(), -50000);
        EXPECT_EQ(outer->localizedDescription(), "Unspecified error.");
        const fw::ErrorPtr& inner = outer->underlyingError();
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->domain(), "CcdErrorDomain");
        EXPECT_EQ(inner->code(), c.error->code());
        EXPECT_EQ(inner->userInfo(), c.innerInfo);
    }
}

} // namespace
