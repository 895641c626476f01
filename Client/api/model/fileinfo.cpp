/*
 * Frees the owned lock with its node; deleting null is harmless.
 */
#include "api/model/fileinfo.h"

FileInfo::~FileInfo() { delete lock; }
