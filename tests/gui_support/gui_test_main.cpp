// The tests of the windows run on the offscreen platform unless told
// otherwise, with one application object for the whole program.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A test that closes the main window must not end the test program.
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
