// The eSCL scanner's own status, asked where SANE reports its feeder empty: which device names it
// is asked for, and the feeder state read from the scanner's answer (the loopback eSCL server).

#include "praxsdrv/CEsclStatus.h"
#include "support/TestEscl.h"

#include <gtest/gtest.h>

namespace {

// When `escl` is false the test returns before reading `host`, `port` and `root`, so those rows
// leave them empty.
struct NameCase {
    const char* name;
    bool escl;
    const char* host;
    const char* port;
    const char* root;
};

class SaneDeviceEsclStatusName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SaneDeviceEsclStatusName, TellsTheScannerAddress) {
    const NameCase& c = GetParam();
    std::string host, port, root;
    // Asserted rather than expected: if the verdict on the name is wrong, the case ends here and
    // the address parts are not compared.
    ASSERT_EQ(CEsclStatus::ParseName(c.name, &host, &port, &root), c.escl);
    if (!c.escl)
        return;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(root, c.root);
}

// The rows fix how an address is normalised: a missing port becomes "80", the brackets around
// "::1" are dropped, and "/scan/" loses its closing slash to give "/scan". The https name is
// refused although it starts with "escl:".
INSTANTIATE_TEST_SUITE_P(
    Names, SaneDeviceEsclStatusName,
    ::testing::Values(NameCase{"escl:http://127.0.0.1:8080", true, "127.0.0.1", "8080", ""},
                      NameCase{"escl:http://scanner.local", true, "scanner.local", "80", ""},
                      NameCase{"escl:http://[::1]:631/scan/", true, "::1", "631", "/scan"},
                      NameCase{"escl:https://10.0.0.5:443", false, "", "", ""},
                      NameCase{"airscan:e0:Office", false, "", "", ""},
                      NameCase{"test:0", false, "", "", ""}));

TEST(SaneDeviceEsclStatus, FeederStateOfTheScannersAnswer) {
    EXPECT_EQ(CEsclStatus::AdfStateOf("<scan:ScannerStatus><pwg:State>Idle</pwg:State>"
                                      "<scan:AdfState>ScannerAdfJam</scan:AdfState></scan:ScannerStatus>"),
              "ScannerAdfJam");
    // A status without an AdfState element gives an empty string, not the "Idle" of the scanner's
    // general state.
    EXPECT_EQ(CEsclStatus::AdfStateOf("<scan:ScannerStatus><pwg:State>Idle</pwg:State></scan:ScannerStatus>"),
              "");

    CTestEsclServer scanner;
    ASSERT_TRUE(scanner.Start());
    // Taken while the server runs and kept, so the same name can still be asked for after Stop.
    const std::string name = scanner.SaneName().toStdString();
    EXPECT_EQ(CEsclStatus::AdfState(name, 5000), "") << "a flatbed scanner says nothing of a feeder";
    scanner.LoadFeeder(2);
    EXPECT_EQ(CEsclStatus::AdfState(name, 5000), "ScannerAdfLoaded");
    scanner.Stop();
    EXPECT_EQ(CEsclStatus::AdfState(name, 5000), "") << "a scanner that does not answer";
}

} // namespace
