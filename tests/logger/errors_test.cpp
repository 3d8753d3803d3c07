#include "Common/logger/errors.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

TEST(ContainFault, FormatFaultsAreContainedFatalOnesPassThrough) {
    EXPECT_TRUE(ContainFault("T: exception in Item", [] {}));
    EXPECT_FALSE(ContainFault("T: exception in Item", [] { throw CFormatFault("bad"); }));
    EXPECT_FALSE(ContainFault("T: exception in Item", [] { throw std::out_of_range("view"); }));
    EXPECT_FALSE(ContainFault("T: exception in Item", [] { throw CStatusError("x", -3); }));

    EXPECT_THROW(ContainFault("T", [] { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_THROW(ContainFault("T", [] { throw CCancelled(); }), CCancelled);
    EXPECT_THROW(ContainFault("T", [] { throw CFatalError("disk", status::kWriteFailed); }),
                 CFatalError);
    // A plain status error with a fatal code is fatal too.
    EXPECT_THROW(ContainFault("T", [] { throw CStatusError("c", status::kCancelled); }),
                 CStatusError);
}

TEST(ContainFault, RaiseStatusThrowsTheKindThatFitsTheCode) {
    EXPECT_THROW(RaiseStatus("m", status::kFormat), CFormatFault);
    EXPECT_THROW(RaiseStatus("m", status::kWriteFailed), CFatalError);
    EXPECT_THROW(RaiseStatus("m", status::kCancelled), CFatalError);
    try {
        RaiseStatus("m", status::kBadPassword);
    } catch (const CFormatFault&) {
        FAIL() << "a bad password is not a format fault";
    } catch (const CStatusError& e) {
        EXPECT_EQ(e.Code(), status::kBadPassword);
    }
}

TEST(ContainFault, ValuesAndTracedSteps) {
    EXPECT_EQ(ContainFaultValue("T", [] { return 5; }), 5);
    EXPECT_EQ(ContainFaultValue("T", []() -> int { throw CFormatFault("bad"); }), 0);
    EXPECT_THROW(ContainFaultValue("T", []() -> int { throw std::bad_alloc(); }), std::bad_alloc);

    // A traced step passes every fault on: the format fault to the item's handler, which
    // contains it; the fatal one through it.
    EXPECT_FALSE(ContainFault("T", [] { TraceFault("step", [] { throw CFormatFault("x"); }); }));
    EXPECT_THROW(ContainFault("T", [] { TraceFault("step", [] { throw CCancelled(); }); }),
                 CCancelled);
    // Anything that is not a std::exception is an internal fault: never contained.
    EXPECT_THROW(ContainFaultQuietly([] { throw 1; }), int);
}

TEST(StatusReasons, EveryCodeHasOneTextAndItsVariants) {
    using status::Reason;
    for (int code : {status::kType0Font, status::kFailure, status::kFormat, status::kOpenFailed,
                     status::kWriteFailed, status::kBadPassword, status::kNoDiskSpace,
                     status::kCancelled, status::kTooLarge, status::kNoMemory}) {
        SCOPED_TRACE(code);
        ASSERT_NE(status::ReasonFor(code), nullptr);
        // A reason that the code does not have gives its plain text.
        if (code != status::kOpenFailed) {
            EXPECT_STREQ(status::ReasonFor(code, Reason::kFolder), status::ReasonFor(code));
        }
    }
    EXPECT_STREQ(status::ReasonFor(status::kOpenFailed, Reason::kNoSuchFile),
                 "cannot open the file: no such file");
    EXPECT_STREQ(status::ReasonFor(status::kWriteFailed, Reason::kDiskFull),
                 "the recovered file could not be written: the disk is full");
    EXPECT_STREQ(status::ReasonFor(status::kBadPassword, Reason::kNoPassword),
                 "the file is encrypted with a password; give it with --password-file or "
                 "DOCMEND_PASSWORD");
    EXPECT_STREQ(status::ReasonFor(status::kFailure, Reason::kSourceChanged),
                 "the file changed while it was being read (another program cut it short or "
                 "wrote into it); nothing was written");
    // Any other positive code is a security handler that is not supported; others have none.
    ASSERT_NE(status::ReasonFor(3), nullptr);
    EXPECT_NE(std::string(status::ReasonFor(3)).find("public-key"), std::string::npos);
    EXPECT_EQ(status::ReasonFor(-77), nullptr);
    EXPECT_EQ(status::ReasonFor(status::kOk), nullptr);
}

} // namespace
