// The code write through the OS layer: whatever protection a page had, it has it again
// after the write, at the first write on it and at the next ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os/os.h"
#include "os_pages.h"

namespace {

constexpr size_t kWriteLength = 5;

struct ProtectionCase {
    PageAccess first;  // the page the write starts on
    PageAccess second; // the page after it
    bool acrossPages;  // the five bytes straddle the two pages
};

// The first page holds the write (or its start); its neighbour keeps the protection it had.
uint8_t *WriteAddress(uint8_t *pages, bool acrossPages) { return acrossPages ? pages + PageSize() - 2 : pages + 16; }

void ExpectAccess(const void *page, PageAccess expected, const char *which) {
    PageAccess now = PageAccess::None;
    ASSERT_TRUE(PageAccessOf(page, &now)) << which;
    EXPECT_EQ(PageAccessName(now), std::string(PageAccessName(expected))) << which;
}

bool WriteThroughOsLayer(uint8_t *address, uint8_t fill) {
    uint8_t bytes[kWriteLength];
    memset(bytes, fill, sizeof(bytes));
    uint32_t oldProtection = 0;
    if (!os::BeginCodeWrite(address, sizeof(bytes), &oldProtection))
        return false;
    memcpy(address, bytes, sizeof(bytes));
    return os::EndCodeWrite(address, sizeof(bytes), oldProtection);
}

TEST(CodeWrite, GivesEveryPageItsProtectionBack) {
    const ProtectionCase cases[] = {
        {PageAccess::ReadExecute, PageAccess::ReadExecute, false},
        {PageAccess::ReadWriteExecute, PageAccess::ReadExecute, false},
        {PageAccess::ReadWrite, PageAccess::ReadExecute, false},
        {PageAccess::Read, PageAccess::ReadWriteExecute, false},
        {PageAccess::None, PageAccess::ReadExecute, false},
        {PageAccess::ReadExecute, PageAccess::ReadExecute, true},
        {PageAccess::ReadWriteExecute, PageAccess::ReadWriteExecute, true},
        {PageAccess::ReadWriteExecute, PageAccess::ReadExecute, true},
        {PageAccess::ReadExecute, PageAccess::ReadWriteExecute, true},
    };
    for (const ProtectionCase &c : cases) {
        SCOPED_TRACE(std::string(PageAccessName(c.first)) + " | " + PageAccessName(c.second) +
                     (c.acrossPages ? ", across both" : ", inside the first"));
        if (c.acrossPages && c.first != c.second && !kEachPageGetsItsOwnBack)
            continue;
        uint8_t *pages = AllocatePages(2);
        ASSERT_NE(pages, nullptr);
        memset(pages, 0x90, 2 * PageSize());
        ASSERT_TRUE(SetPageAccess(pages, c.first));
        ASSERT_TRUE(SetPageAccess(pages + PageSize(), c.second));
        os::ForgetCodeProtection(); // as at an installation
        uint8_t *address = WriteAddress(pages, c.acrossPages);

        // The first write reads the old protections; the second finds them kept.
        for (const uint8_t fill : {uint8_t{0xE9}, uint8_t{0xCC}}) {
            ASSERT_TRUE(WriteThroughOsLayer(address, fill));
            ExpectAccess(pages, c.first, "first page");
            ExpectAccess(pages + PageSize(), c.second, "second page");
            ASSERT_TRUE(SetPageAccess(pages, PageAccess::Read));
            ASSERT_TRUE(SetPageAccess(pages + PageSize(), PageAccess::Read));
            for (size_t i = 0; i < kWriteLength; ++i)
                EXPECT_EQ(address[i], fill) << "byte " << i;
            EXPECT_EQ(address[-1], 0x90);
            EXPECT_EQ(address[kWriteLength], 0x90);
            ASSERT_TRUE(SetPageAccess(pages, c.first));
            ASSERT_TRUE(SetPageAccess(pages + PageSize(), c.second));
        }
    }
}

// Where the old protection is kept between writes, a new installation reads it afresh.
TEST(CodeWrite, AProtectionChangedBeforeAnInstallationIsReadAfresh) {
    uint8_t *pages = AllocatePages(1);
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(SetPageAccess(pages, PageAccess::ReadWriteExecute));
    os::ForgetCodeProtection();
    ASSERT_TRUE(WriteThroughOsLayer(pages + 16, 0xE9));
    ExpectAccess(pages, PageAccess::ReadWriteExecute, "before the change");

    ASSERT_TRUE(SetPageAccess(pages, PageAccess::ReadExecute));
    os::ForgetCodeProtection();
    ASSERT_TRUE(WriteThroughOsLayer(pages + 16, 0xCC));
    ExpectAccess(pages, PageAccess::ReadExecute, "after the change");
}

} // namespace
