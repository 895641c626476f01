#pragma once

// Turning the file-manager icons on while tasks run: the entries those tasks hold already get a
// state (worked out when the file manager first asks), so that they show an icon at once
// instead of after a restart.

// Every running task's local entries that the state trees do not know yet join them; the file
// manager is then told to draw every icon again. Nothing happens while the shell integration
// server is missing.
void publish_running_task_states();
