#pragma once

#include <QComboBox>

#include <functional>

// The pop-up whose title shows the current handheld or the current conduit
// profile: an item tagged 1000 stands for the current handheld user and
// shows the target's current user name; the profile commands tagged 2000
// and 2001 show the current profile's name while the menu is open. Tags are
// the items' Qt::UserRole data.
class KxPopUpButton : public QComboBox
{
    Q_OBJECT
public:
    static constexpr int kCurrentHandheldTag = 1000;
    static constexpr int kEditProfilesTag = 2000;
    static constexpr int kSaveProfileTag = 2001;

    // What the title asks of its target; an unset provider stands for no target.
    struct Target
    {
        std::function<QString()> getCurrentUsername;
        std::function<QString()> currentProfileName;
    };

    explicit KxPopUpButton(QWidget *parent = nullptr);

    void setTarget(Target target) { mTarget = std::move(target); }
    // The text the button shows now.
    QString displayedTitle() const;

    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Target mTarget;
    bool mMouseDown = false;
};
