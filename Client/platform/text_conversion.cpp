#include "platform/text_conversion.h"

#include <QString>

#include <cstring>

namespace plat {

namespace {

const char utf8_bom[] = "\xEF\xBB\xBF";
constexpr std::size_t utf8_bom_size = 3;

}  // namespace

QString utf8_to_qstring(const char* text, std::size_t length) {
    // Qt drops a U+FEFF that opens the text as a byte-order mark; here it is a character of the
    // text (a name that starts with it is another name), so the leading ones are put back.
    QString out;
    while (length >= utf8_bom_size && std::memcmp(text, utf8_bom, utf8_bom_size) == 0) {
        out += QChar(0xFEFF);
        text += utf8_bom_size;
        length -= utf8_bom_size;
    }
    return out + QString::fromUtf8(text, static_cast<int>(length));
}

std::u16string utf8_to_utf16(const std::string& utf8) {
    const QString text = utf8_to_qstring(utf8.c_str(), std::strlen(utf8.c_str()));
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

std::string utf16_to_utf8(const std::u16string& utf16) {
    const std::size_t end = utf16.find(u'\0');
    // Copied as it is (QString::fromUtf16 would drop a leading U+FEFF and byte-swap the whole
    // text after a U+FFFE); a lone surrogate becomes U+FFFD.
    QString text(reinterpret_cast<const QChar*>(utf16.data()),
                 static_cast<int>(end == std::u16string::npos ? utf16.size() : end));
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar(QChar::ReplacementCharacter);
    }
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string utf8_to_oem(const std::string& utf8) {
    return std::string(utf8.c_str());
}

}  // namespace plat
