// The program's entry: finds its folders, reads its version block, creates
// the windows and runs the message loop.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include <exception>

#include "about_box.h"
#include "app_dirs.h"
#include "main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ConfigureApplication();
    try {
        const AppDirs dirs = ResolveAppDirs(QCoreApplication::applicationDirPath());
        LoadVersionTexts(QCoreApplication::applicationFilePath());
        TForm1 form(dirs.settingsDir, dirs.tempDir);
        form.show();
        if (!dirs.notice.isEmpty()) {
            std::fprintf(stderr, "tovren: %s\n", qPrintable(dirs.notice));
            QMessageBox::warning(&form, "Tovren", dirs.notice);
        }
        app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Tovren", QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
