# The page's script as a visit fetches it: without its comments (a line's own, and one after a
# statement's semicolon), blank lines and indentation, none of which the browser needs (no
# string of the script runs over a line or holds "; //").
# cmake -DIN=page.js -DOUT=site/page.js -P strip_script.cmake
file(READ ${IN} text)
string(REGEX REPLACE "\n[ \t]*//[^\n]*" "" text "\n${text}")
string(REGEX REPLACE ";[ \t]+//[^\n]*" ";" text "${text}")
string(REGEX REPLACE "\n[ \t]+" "\n" text "${text}")
string(REGEX REPLACE "\n\n+" "\n" text "${text}")
string(REGEX REPLACE "^\n" "" text "${text}")
file(WRITE ${OUT} "${text}")
