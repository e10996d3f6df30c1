// main() of the GUI tests: the QApplication exists for the whole run, before the first test makes a widget.
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    // Offscreen unless the caller chose a platform, so the tests run without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
