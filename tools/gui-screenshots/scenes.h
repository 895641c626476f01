#pragma once

// A window in one of its states, drawn into a picture.

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

struct scene {
    QString window;  // folder of the pictures
    QString state;   // file name without extension
    std::function<QImage()> render;
};

std::vector<scene> tray_popup_scenes();
std::vector<scene> confirmation_scenes();
std::vector<scene> settings_dialog_scenes();
std::vector<scene> messages_scenes();
std::vector<scene> legacy_settings_scenes();
// The older settings window's user and folders tabs, the task rows and the remote folder tree.
std::vector<scene> legacy_task_scenes();
// The folder selection, the sync priority question, the remote folder chooser, the older wizard.
std::vector<scene> setup_folder_scenes();
std::vector<scene> sharing_scenes();
std::vector<scene> sharing_link_scenes();
// The setup's sign-in and local folder pages, the older sign-in form and its proxy dialog.
std::vector<scene> setup_signin_scenes();
