// The About box: product, version and build, company and comments of the
// program, as read from its own version block at start.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

struct VersionTexts {
    QString VersionText;
    QString BuildText;
    QString ProductText;
    QString CompanyText;
    QString CommentsText;
};

// Read once at start-up, before the windows are created.
VersionTexts& versionTexts();
void LoadVersionTexts(const QString& executablePath);

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Copyright;
    QLabel* Comments;
    QPushButton* OKButton;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormActivate();
};
