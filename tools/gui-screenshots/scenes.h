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
std::vector<scene> sharing_scenes();
std::vector<scene> sharing_link_scenes();
