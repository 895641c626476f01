#include "platform/text_conversion.h"

#include <QString>

#include <cstring>

namespace plat {

std::u16string utf8_to_utf16(const std::string& utf8) {
    const QString text =
        QString::fromUtf8(utf8.c_str(), static_cast<int>(std::strlen(utf8.c_str())));
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

std::string utf16_to_utf8(const std::u16string& utf16) {
    const std::size_t length = utf16.find(u'\0');
    const QString text = QString::fromUtf16(
        utf16.data(), static_cast<int>(length == std::u16string::npos ? utf16.size() : length));
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string utf8_to_oem(const std::string& utf8) {
    return std::string(utf8.c_str());
}

}  // namespace plat
