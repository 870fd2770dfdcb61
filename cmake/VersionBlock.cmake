# kwo_add_version_block(target VERSION a.b.c.d ORIGINAL_FILENAME name DESCRIPTION text)
# Embeds the file version block in a section of the target's own.
function(kwo_add_version_block target)
  cmake_parse_arguments(VB "" "VERSION;ORIGINAL_FILENAME;DESCRIPTION" "" ${ARGN})
  # Filled in with the version reader.
endfunction()
