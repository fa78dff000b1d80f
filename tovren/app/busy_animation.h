// The busy animation shown over the file list while a long operation runs:
// painted frames, one picture per kind of operation.
#pragma once

#include <QTimer>
#include <QWidget>

class BusyAnimation : public QWidget {
    Q_OBJECT
  public:
    enum class Kind { Copy, Delete, Attributes, Refresh };

    explicit BusyAnimation(QWidget* parent = nullptr);

    void play(Kind kind);  // from the first frame, repeating until stopped
    void stop();
    bool playing() const { return timer_.isActive(); }
    Kind kind() const { return kind_; }
    int frame() const { return frame_; }

    static constexpr int kFrames = 16;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QTimer timer_;
    Kind kind_ = Kind::Refresh;
    int frame_ = 0;
};
