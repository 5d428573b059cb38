// File-type detection by file signature: the media type of a file from its
// first bytes, for common image, audio, video, font, archive and document
// formats, and HTML by the rule of the WHATWG MIME Sniffing Standard.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace wlib::filetype {

// The media type that the content's signature names, or nullopt when no
// known signature matches. The returned text is static.
std::optional<std::string_view> detect(std::span<const std::uint8_t> content);

}  // namespace wlib::filetype
