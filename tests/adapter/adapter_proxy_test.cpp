// The adapter proxy over real stand-in libraries: loading, binding, the
// texts of each failure, connection ownership and the order of teardown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/fake_adapter_control.h"
#include "adapter/io_adapter_proxy.h"

using QZ_VRN::BRQ::IOAdapter_Connection;
using QZ_VRN::BRQ::IOAdapterProxy;
using qlx_test::fake_events;
using qlx_test::fake_library;
using qlx_test::FakeControl;

namespace {
// Load compares names as text, so tests that want the same library twice must pass the same
// spelling; sharing these constants ensures it.
const std::string kFull = fake_library(QLX_FAKE_FULL_IO);
const std::string kOpenOnly = fake_library(QLX_FAKE_OPEN_ONLY_IO);
const std::string kNoOpen = fake_library(QLX_FAKE_NO_OPEN_IO);
}  // namespace

TEST(AdapterProxy, LoadTwiceWithTheSameNameLoadsOnce) {
    // On the heap, so that the test decides when the proxy dies and can look at the events
    // afterwards.
    IOAdapterProxy* proxy = new IOAdapterProxy();
    ASSERT_TRUE(proxy->Load(kFull.c_str())) << proxy->Get_Error_Text();
    EXPECT_TRUE(proxy->Load(kFull.c_str()));
    EXPECT_STREQ(proxy->Get_Error_Text(), "");
    {
        // The observer has to be set while the control is still in use. The control is then
        // released before the proxy goes, so that it cannot be what keeps the library loaded.
        FakeControl fake(kFull);
        fake.observe();
        fake.release();
    }
    // One load, one reference: destroying the proxy really unloads it.
    delete proxy;
    // The system counts the loads of a library. Had the second Load raised that count, one release
    // would leave the library in memory and this list would be empty.
    EXPECT_EQ(fake_events(), std::vector<std::string>{"unload"});
}

TEST(AdapterProxy, AnotherLibraryIsRefusedAndTheFirstStaysBound) {
    IOAdapterProxy proxy;
    ASSERT_TRUE(proxy.Load(kFull.c_str()));
    // This file exists and would load by itself; it is refused only because the proxy is already
    // bound to another name.
    EXPECT_FALSE(proxy.Load(kOpenOnly.c_str()));
    EXPECT_STREQ(proxy.Get_Error_Text(), "Attempt to load different adapter library");
    // The comparison is exact: another spelling of the same file is another name.
    EXPECT_FALSE(proxy.Load((kFull + "x").c_str()));
    // Both answers are the full library's own. The open-only one would give 3 and "Unknown", so
    // they show that the refused loads did not change the binding.
    EXPECT_EQ(proxy.Get_Status(), 42);
    EXPECT_STREQ(proxy.Get_Version(), "fake version 1");
}

TEST(AdapterProxy, AFailedLoadNamesTheFileAndALaterLoadTriesAgain) {
    IOAdapterProxy proxy;
    const std::string missing = fake_library("nosuch_io.dll");
    EXPECT_FALSE(proxy.Load(missing.c_str()));
    EXPECT_EQ(std::string(proxy.Get_Error_Text()), "Load of " + missing + " failed");
    // Opening with nothing loaded is an ordinary failure that returns null.
    EXPECT_EQ(proxy.Open("x", "brq_io"), nullptr);
    // The name that failed is not remembered as the bound one; otherwise this call would be
    // refused as a different library.
    EXPECT_TRUE(proxy.Load(kFull.c_str())) << proxy.Get_Error_Text();
    EXPECT_NE(proxy.Open("x", "brq_io"), nullptr);
}

TEST(AdapterProxy, OpenPassesItsArgumentsAndFailuresCarryTheLibrarysText) {
    IOAdapterProxy proxy;
    ASSERT_TRUE(proxy.Load(kFull.c_str()));
    FakeControl fake(kFull);
    IOAdapter_Connection* connection = proxy.Open("qlx770:3", "brq_io");
    ASSERT_NE(connection, nullptr);
    // The "=0" is the code the fake returned. The location and the adapter name arrive unchanged.
    EXPECT_EQ(fake.journal(), "Open(qlx770:3,brq_io)=0;");

    // From here the fake refuses and writes no handle, so the proxy must not make a connection.
    fake.answer("BRQ_IO_Open", -3);
    EXPECT_EQ(proxy.Open("qlx770:4", "brq_io"), nullptr);
    EXPECT_STREQ(proxy.Get_Error_Text(), "BRQ_IO_Open failed with -3");
    // The journal is never cleared, so each check repeats the earlier entries. Get_Error comes
    // right after the failed open.
    EXPECT_EQ(fake.journal(), "Open(qlx770:3,brq_io)=0;Open(qlx770:4,brq_io)=-3;Get_Error;");
}

TEST(AdapterProxy, CreateBindsLikeOpen) {
    IOAdapterProxy proxy;
    ASSERT_TRUE(proxy.Load(kFull.c_str()));
    FakeControl fake(kFull);
    ASSERT_NE(proxy.Create(7, 9), nullptr);
    // Create and Open have separate answers in the fake, so this choice affects Create alone.
    fake.answer("BRQ_IO_Create", -4);
    EXPECT_EQ(proxy.Create(1, 2), nullptr);
    EXPECT_STREQ(proxy.Get_Error_Text(), "BRQ_IO_Create failed with -4");
    EXPECT_EQ(fake.journal(), "Create(7,9)=0;Create(1,2)=-4;Get_Error;");
}

TEST(AdapterProxy, ALibraryWithOnlyOpenLoadsAndAnswersForTheRest) {
    IOAdapterProxy proxy;
    ASSERT_TRUE(proxy.Load(kOpenOnly.c_str()));
    // A missing entry point gives a fallback value and also leaves a text that names the function;
    // the same pattern holds for the status and for Create below.
    EXPECT_STREQ(proxy.Get_Version(), "Unknown");
    EXPECT_STREQ(proxy.Get_Error_Text(), "Function BRQ_Get_Version() not found");
    EXPECT_EQ(proxy.Get_Status(), 3);
    EXPECT_STREQ(proxy.Get_Error_Text(), "Function BRQ_Get_Status() not found");
    EXPECT_EQ(proxy.Create(1, 2), nullptr);
    EXPECT_STREQ(proxy.Get_Error_Text(), "Function BRQ_IO_Create() not found");

    EXPECT_NE(proxy.Open("a", "brq_io"), nullptr);
    FakeControl fake(kOpenOnly);
    fake.answer("BRQ_IO_Open", -1);
    EXPECT_EQ(proxy.Open("b", "brq_io"), nullptr);
    EXPECT_STREQ(proxy.Get_Error_Text(), "BRQ_Get_Error() not found");
}

TEST(AdapterProxy, ALibraryWithoutOpenCannotOpen) {
    IOAdapterProxy proxy;
    // Loading succeeds even without BRQ_IO_Open; the gap is reported only when Open is called.
    ASSERT_TRUE(proxy.Load(kNoOpen.c_str()));
    EXPECT_EQ(proxy.Open("a", "brq_io"), nullptr);
    EXPECT_STREQ(proxy.Get_Error_Text(), "Function BRQ_IO_Open() not found");
    // Create is bound on its own.
    EXPECT_NE(proxy.Create(1, 2), nullptr);
}

TEST(AdapterProxy, SetErrorTextOfNullStoresUnknownError) {
    IOAdapterProxy proxy;
    // Works on a proxy that has never loaded a library.
    proxy.Set_Error_Text(nullptr);
    EXPECT_STREQ(proxy.Get_Error_Text(), "Unknown Error");
    proxy.Set_Error_Text("");
    EXPECT_STREQ(proxy.Get_Error_Text(), "");
}

TEST(AdapterProxy, CloseOfAForeignPointerChangesNothing) {
    IOAdapterProxy proxy;
    IOAdapterProxy other;
    ASSERT_TRUE(proxy.Load(kFull.c_str()));
    ASSERT_TRUE(other.Load(kFull.c_str()));
    // Both proxies loaded the same file, so they share one library instance, one journal and one
    // handle counter: "a" gets 100 and "b" gets 101.
    FakeControl fake(kFull);
    IOAdapter_Connection* mine = proxy.Open("a", "brq_io");
    IOAdapter_Connection* theirs = other.Open("b", "brq_io");
    ASSERT_TRUE(mine && theirs);
    // Neither call reaches the library, because this proxy closes only connections it made itself.
    proxy.Close(theirs);
    proxy.Close(nullptr);
    EXPECT_EQ(fake.journal(), "Open(a,brq_io)=0;Open(b,brq_io)=0;");
    // Both are still alive and usable through their own proxy.
    uint32_t id = 0;
    EXPECT_EQ(theirs->Local_Id(&id), 0);
    EXPECT_EQ(mine->Local_Id(&id), 0);
    other.Close(theirs);
    // Close(101) is the handle of "b". The connection "a" is still open at this point and is
    // closed when its proxy is destroyed.
    EXPECT_EQ(fake.journal(), "Open(a,brq_io)=0;Open(b,brq_io)=0;Local_Id(101);Local_Id(100);Close(101);");
}

TEST(AdapterProxy, CloseOfTheMiddleOfThreeKeepsTheOthersInOrder) {
    IOAdapterProxy* proxy = new IOAdapterProxy();
    ASSERT_TRUE(proxy->Load(kFull.c_str()));
    std::string journal;
    {
        FakeControl fake(kFull);
        IOAdapter_Connection* first = proxy->Open("1", "brq_io");
        IOAdapter_Connection* middle = proxy->Open("2", "brq_io");
        IOAdapter_Connection* last = proxy->Open("3", "brq_io");
        ASSERT_TRUE(first && middle && last);
        // The three handles are 100, 101 and 102, so this must produce Close(101) and leave the
        // first and the last open.
        proxy->Close(middle);
        proxy->Close(middle);  // a second Close finds nothing
        EXPECT_EQ(fake.journal(),
                  "Open(1,brq_io)=0;Open(2,brq_io)=0;Open(3,brq_io)=0;Close(101);");
        // Set after the middle one was closed, so the events below cover only the two remaining
        // closes and the unload.
        fake.observe();
        fake.release();
    }
    delete proxy;
    // The rest close in the order they were made, all before the unload.
    EXPECT_EQ(fake_events(), (std::vector<std::string>{"close", "close", "unload"}));
}

TEST(AdapterProxy, DestructionClosesEveryConnectionBeforeUnloading) {
    IOAdapterProxy* proxy = new IOAdapterProxy();
    ASSERT_TRUE(proxy->Load(kFull.c_str()));
    {
        FakeControl fake(kFull);
        // Set before the opening, so "open" is the first event. The fake's Create does not notify
        // the observer, which is why two connections give one "open" but two "close".
        fake.observe();
        ASSERT_NE(proxy->Open("a", "brq_io"), nullptr);
        ASSERT_NE(proxy->Create(3, 4), nullptr);
        // The journal is memory inside the library, so it must be read before the proxy is
        // destroyed and the library unloaded.
        EXPECT_EQ(fake.journal(), "Open(a,brq_io)=0;Create(3,4)=0;");
        fake.release();
    }
    delete proxy;
    EXPECT_EQ(fake_events(), (std::vector<std::string>{"open", "close", "close", "unload"}));
}
