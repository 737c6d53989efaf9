# The check of VELORIN_UPDATE_KEYS: each key it lists is the base64 of a raw
# 32-byte Ed25519 public key (43 characters and "="). The launcher skips a
# text that decodes to anything else, so a PEM key, a hex key or a key cut
# short would make a build that trusts no key at all, and reads unsigned
# update answers, without a word. The configure fails on them instead.
#
#   include(cmake/UpdateKeys.cmake)
#   velorin_check_update_keys("${VELORIN_UPDATE_KEYS}")
#
# In script mode it checks the VELORIN_UPDATE_KEYS it is given:
#   cmake -DVELORIN_UPDATE_KEYS=<text> -P cmake/UpdateKeys.cmake
# Keys are separated by commas, semicolons or blanks; no key at all is a
# build without keys, which packaging refuses unless asked for.

function(velorin_check_update_keys text)
  string(CONCAT how
         "Each key is the base64 of the raw 32-byte Ed25519 public key, 43 characters and \"=\", keys "
         "separated by commas. tools/signing/velorin-sign key KEY.pem makes a signing key and prints "
         "its public key; for a private key you have: openssl pkey -in KEY.pem -pubout -outform DER "
         "| tail -c 32 | base64 -w0")
  if(text MATCHES "-----BEGIN")
    message(FATAL_ERROR "VELORIN_UPDATE_KEYS holds a PEM text, not a key. ${how}")
  endif()
  string(REGEX REPLACE "[ \t\r\n,;]+" " " spaced "${text}")
  string(STRIP "${spaced}" spaced)
  if(spaced STREQUAL "")
    return()
  endif()
  string(REPLACE " " ";" keys "${spaced}")
  foreach(key IN LISTS keys)
    string(LENGTH "${key}" length)
    # the last character before "=" carries the key's last 4 bits and 2 zero bits
    if(key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$" AND length EQUAL 44)
      continue()
    endif()
    if(key MATCHES "^[0-9A-Fa-f]+$" AND length EQUAL 64)
      set(why "64 hexadecimal digits: the key goes in base64")
    elseif(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
      set(why "it holds characters that are not base64")
    elseif(length LESS 44)
      set(why "${length} characters: a key cut short")
    else()
      string(REGEX MATCH "=+$" padding "${key}")
      string(LENGTH "${padding}" padding)
      math(EXPR whole "${length} % 4")
      math(EXPR bytes "${length} * 3 / 4 - ${padding}")
      if(NOT whole EQUAL 0)
        set(why "${length} characters: not a whole base64 text")
      elseif(NOT bytes EQUAL 32)
        set(why "the base64 of ${bytes} bytes, not of 32")
      else()
        set(why "its last character before \"=\" cannot end the base64 of 32 bytes")
      endif()
    endif()
    message(FATAL_ERROR "VELORIN_UPDATE_KEYS: \"${key}\" is not an Ed25519 public key in base64 (${why}). ${how}")
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velorin_check_update_keys("${VELORIN_UPDATE_KEYS}")
endif()
