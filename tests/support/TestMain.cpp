// The main of every test binary: isolates the process in a temporary HOME, creates the
// QApplication on the offscreen platform and installs the message-box responder.
#include "platform/WidgetMessageBoxes.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace testenv {
void SetUpProcessEnvironment();
int Respond(const MessageBoxRequest& req);
} // namespace testenv
void InstallTestResponderListener();

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testenv::SetUpProcessEnvironment();
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationName(QStringLiteral("Velmora v2.2"));
    InstallWidgetMessageBoxes();
    SetMessageBoxResponder(testenv::Respond);
    InstallTestResponderListener();
    return RUN_ALL_TESTS();
}
