// Service names, device names and the version gate's reading of a version
// text: pure functions of the connection layer.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "api/emu_internal.h"

using namespace QZ_VRN;

namespace {

struct ServiceNameRow {
    const char* emuname;
    const char* mainname;
    const char* service;  // null: refused
};

}  // namespace

TEST(ComposeServiceName, StemColonTail) {
    const ServiceNameRow rows[] = {
        {"\\\\.\\QLX7703", "qlx770.out", "qlx770:3"},
        {"\\\\.\\QLX7703", "QLX770.OUT", "qlx770:3"},        // capitals give the same stem
        {"\\\\.\\QLX7703", "qlx770", "qlx770:3"},            // no ".out": the whole name
        {"\\\\.\\QLX7703", "qlx770.out.bak", "qlx770:3"},    // cut at the first ".out"
        {"\\\\.\\QLX7703", ".out", ":\\\\.\\qlx7703"},       // empty stem, found at the start
        {"\\\\.\\QLX7703", "", ":\\\\.\\qlx7703"},
        {"QLX770-QLX770x", "qlx770.out", "qlx770:-qlx770x"},  // the first occurrence counts
        {"\\\\.\\probe3", "qlx770.out", nullptr},
    };
    for (const ServiceNameRow& row : rows) {
        SCOPED_TRACE(std::string(row.emuname) + " / " + row.mainname);
        char service[EMU_SERVICE_NAME_SIZE] = "untouched";
        testing::internal::CaptureStdout();
        bool ok = compose_service_name(row.emuname, row.mainname, service, sizeof service);
        std::string out = testing::internal::GetCapturedStdout();
        if (row.service) {
            EXPECT_TRUE(ok);
            EXPECT_STREQ(row.service, service);
            EXPECT_EQ("", out);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(std::string("Invalid or unexpected parameter value: emuname=") + row.emuname +
                          ", mainname=" + row.mainname + "\n",
                      out);
        }
    }
}

TEST(ComposeServiceName, ANameThatDoesNotFitIsRefusedNotCut) {
    char service[16];
    testing::internal::CaptureStdout();
    EXPECT_TRUE(compose_service_name("qlx770-1234567", "qlx770.out", service, sizeof service));
    EXPECT_STREQ("qlx770:-1234567", service);  // 15 characters
    EXPECT_FALSE(compose_service_name("qlx770-12345678", "qlx770.out", service, sizeof service));
    EXPECT_STREQ("", service);
    EXPECT_EQ("Service name longer than 15 characters: emuname=qlx770-12345678, "
              "mainname=qlx770.out\n",
              testing::internal::GetCapturedStdout());
}

TEST(EmulatorNameOfDevice, EveryNumberOrAFailureNeverAnOverflow) {
    char name[32];
    ASSERT_TRUE(emulator_name_of_device(3, name, sizeof name));
    EXPECT_STREQ("\\\\.\\QLX7703", name);
    ASSERT_TRUE(emulator_name_of_device(INT32_MIN, name, sizeof name));
    EXPECT_STREQ("\\\\.\\QLX770-2147483648", name);
    // In a buffer of 20 bytes a tenth character of the number does not fit.
    char small[20];
    EXPECT_TRUE(emulator_name_of_device(999999999, small, sizeof small));
    EXPECT_STREQ("\\\\.\\QLX770999999999", small);
    EXPECT_FALSE(emulator_name_of_device(1000000000, small, sizeof small));
    EXPECT_STREQ("", small);
    EXPECT_FALSE(emulator_name_of_device(-100000000, small, sizeof small));
}

namespace {

struct VersionRow {
    const char* text;
    bool has_space;
    uint32_t packed;
    bool accepted;
};

}  // namespace

TEST(FirmwareVersion, PackedFromTheTextAfterTheLastSpace) {
    const VersionRow rows[] = {
        {"QLX770 firmware 1.0.0.6", true, 0x01000006, true},
        {"QLX770 firmware 1.0.0.5", true, 0x01000005, false},
        {"1.0.0.6", false, 0, false},
        {"QLX770 1.2", true, 0x01020000, true},
        {"QLX770 1.256.0.5", true, 0x01000005, false},
        {"QLX770 0x1.0.0.6", true, 0x01000006, true},
        {"QLX770 010.0.0.0", true, 0x08000000, true},  // octal
        {"a b c 1.0.0.6", true, 0x01000006, true},
        {"QLX770 1.0.0.6.7", true, 0x01000006, true},
        {"QLX770 1.0.0.6 ", true, 0, false},           // nothing after the last space
        {"QLX770 1.0.0.6-rc2", true, 0x01000006, true},
        {"QLX770 -1.0.0.0", true, 0xFF000000, true},   // low 8 bits of -1
        {"QLX770 99999999999999999999.0.0.0", true, 0xFF000000, true},  // strtol saturates
        {"", false, 0, false},
    };
    for (const VersionRow& row : rows) {
        SCOPED_TRACE(row.text);
        uint32_t packed = 0xDEADBEEF;
        EXPECT_EQ(row.has_space, packed_firmware_version(row.text, &packed));
        EXPECT_EQ(row.packed, packed);
        EXPECT_EQ(row.accepted, firmware_version_accepted(row.text));
    }
    EXPECT_FALSE(firmware_version_accepted(nullptr));
}

// A connect that fails before its service opens leaves no entry behind,
// whether the names were refused or the adapter library was not found;
// otherwise each failing name would stay in the table for good.
TEST(ConnectionTable, FailedConnectsLeaveNoEntry) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i) {
        std::string refused = "\\\\.\\QLX770" + std::to_string(i);
        EmuConnection record = {};
        EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex(refused.c_str(), "other.out", &record));
        std::string missing = "nosuchprobe" + std::to_string(i);
        EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex(missing.c_str(), "nosuchprobe.out", &record));
        EXPECT_EQ(0xFFFF, record.id);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, QZ_VRN::connection_table_entry_count());
}
