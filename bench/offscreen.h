// The window benchmarks run Qt offscreen with a private runtime folder; make
// one of these before the QApplication and keep it for the program's life.
#pragma once

#include <QFile>
#include <QTemporaryDir>

namespace bench {

class Offscreen {
  public:
    Offscreen() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QFile::setPermissions(runtime_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    }

  private:
    QTemporaryDir runtime_;
};

}  // namespace bench
