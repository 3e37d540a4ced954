#!/bin/bash
# Draws the record page's "no camera" pictures (resource/nocamera.png, nocamera_en.png), 680x480 like
# the camera view, with ImageMagick and the WenQuanYi Micro Hei font.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FONT=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
draw() {
  convert -size 680x480 xc:'#F2F4F8' -fill none -stroke '#C7C7CC' -strokewidth 6 \
    -draw "roundrectangle 270,170 390,250 14,14" -draw "polygon 390,190 430,170 430,250 390,230" \
    -draw "circle 330,210 330,232" -draw "line 262,262 438,158" \
    -stroke none -fill '#888888' -font "$FONT" -pointsize 22 -gravity north -annotate +0+290 "$1" -strip "$2"
}
draw "未检测到摄像头" "$TOP/resource/nocamera.png"
draw "No camera found" "$TOP/resource/nocamera_en.png"
