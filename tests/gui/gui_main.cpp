// Window tests run offscreen with a private runtime folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

// Prepares the environment before QApplication reads it, then runs the tests while the application
// and its temporary folder both exist.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    // Mode 0700, since Qt warns about an XDG_RUNTIME_DIR open to others.
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
