// Rectangle and region maths of the selector overlay (CSS pixels in, physical pixels out).

export const MIN_REGION_SIZE = 10;

export function rectFromDrag(startX, startY, currentX, currentY) {
  return {
    left: Math.min(startX, currentX),
    top: Math.min(startY, currentY),
    width: Math.abs(currentX - startX),
    height: Math.abs(currentY - startY)
  };
}

// A ratio of 0, or none reported, would collapse every region to nothing.
export function effectiveRatio(devicePixelRatio) {
  return devicePixelRatio ? devicePixelRatio : 1;
}

// Math.round rounds a half towards +infinity, which is the rounding the region needs.
export function regionFromRect(rect, ratio) {
  return {
    x: Math.round(rect.left * ratio),
    y: Math.round(rect.top * ratio),
    width: Math.round(rect.width * ratio),
    height: Math.round(rect.height * ratio)
  };
}

export function isLargeEnough(region) {
  return region.width >= MIN_REGION_SIZE && region.height >= MIN_REGION_SIZE;
}
