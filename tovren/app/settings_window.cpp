// Applying the settings file to the main window, and writing it back.
#include <QDir>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "dialogs.h"
#include "main_window.h"
#include "settings.h"

namespace {

// Far beyond any screen: places and sizes are cut down to this as they are
// read, so that no sum of them overflows (the window is fitted onto its
// screen afterwards).
constexpr std::int32_t kFar = 1 << 20;
int bounded(std::int32_t v) {
    return std::clamp(v, -kFar, kFar);
}

// Hands each value of the file to the window as soon as its line is read,
// so the minimum-size rule applies line by line.
class WindowSettings final : public tovren::SettingsTarget {
  public:
    explicit WindowSettings(TForm1& form) : form_(form) {}

    void setLeft(std::int32_t v) override { form_.move(bounded(v), form_.y()); }
    void setTop(std::int32_t v) override { form_.move(form_.x(), bounded(v)); }
    void setWidth(std::int32_t v) override { form_.resize(bounded(v), form_.height()); }
    void setHeight(std::int32_t v) override { form_.resize(form_.width(), bounded(v)); }
    void setMyName(const std::string& v) override { form_.MyName = v; }
    void setSortMode(std::int32_t v) override { form_.setSortMode(v); }
    void setColumnWidth(int column, std::int32_t v) override {
        form_.ListView1->setColumnWidth(column, v);
    }
    void setState(std::int32_t v) override { state_ = v; }

    std::int32_t state_ = 0;

  private:
    TForm1& form_;
};

// Keeps a window whose place and size came from the file within the
// available area of its screen (the primary one when it is on none).
void fitOnScreen(QWidget& window) {
    QScreen* screen = QGuiApplication::screenAt(window.pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize frame = window.frameGeometry().size() - window.size();
    const int width =
        std::max(window.minimumWidth(), std::min(window.width(), area.width() - frame.width()));
    const int height =
        std::max(window.minimumHeight(), std::min(window.height(), area.height() - frame.height()));
    window.resize(width, height);
    const auto place = [](int at, int low, int span, int outer) {
        return std::max(low, std::min(at, low + span - outer));
    };
    window.move(place(window.x(), area.left(), area.width(), width + frame.width()),
                place(window.y(), area.top(), area.height(), height + frame.height()));
}

}  // namespace

void TForm1::LoadSettings(const QString& fileName) {
    WindowSettings target(*this);
    const auto result =
        tovren::LoadSettingsFile(QDir(AppDir).filePath(fileName).toStdString(), target);
    fitOnScreen(*this);
    if (!result.ok) {
        dialogs::message(this, {QString::fromLocal8Bit(result.error), windowTitle(),
                                QMessageBox::Critical, QMessageBox::Ok});
        return;
    }
    if (target.state_ == 1 || target.state_ == 2) {
        // The size read from the file is the one a restore returns to.
        normalRect_ = geometry();
        keepNormalRect_ = true;
        target.state_ == 1 ? showMinimized() : showMaximized();
    }
    if (!MyName.empty()) setWindowTitle(windowTitle() + " - " + display(MyName));
}

void TForm1::SaveSettings(const QString& fileName) {
    tovren::SettingsValues values;
    values.state = isMinimized() ? 1 : isMaximized() ? 2 : 0;
    // The position and size of the normal window, also when it is maximised
    // or minimised; it is put back into the normal state as it closes.
    QRect normal = geometry();
    if (values.state != 0)
        normal = keepNormalRect_ || !normalGeometry().isValid() ? normalRect_ : normalGeometry();
    if (values.state != 0) showNormal();
    values.left = normal.x();
    values.top = normal.y();
    values.width = normal.width();
    values.height = normal.height();
    values.sortMode = SortMode;
    for (int c = 0; c < 3; ++c) values.columns[static_cast<size_t>(c)] = ListView1->columnWidth(c);
    values.myName = MyName;
    tovren::SaveSettingsFile(QDir(AppDir).filePath(fileName).toStdString(), values);
}
