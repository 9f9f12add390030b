"""The benchmarks' stand-in for a camera picture: soft gradients and blurred
discs under sensor-like noise, the same for every run with the same seed."""
import random

from PIL import Image, ImageDraw, ImageFilter


def synthetic_photo(width, height, seed=11, discs=60, radii=(5, 60), blur=6, noise=0.12):
    random.seed(seed)
    small = Image.new("RGB", (width // 8, height // 8))
    px = small.load()
    for y in range(height // 8):
        for x in range(width // 8):
            px[x, y] = (int(120 + 100 * x / (width / 8)) % 256,
                        int(60 + 150 * y / (height / 8)) % 256,
                        int(200 - 120 * (x + y) / ((width + height) / 8)) % 256)
    draw = ImageDraw.Draw(small)
    for _ in range(discs):
        x, y = random.randrange(width // 8), random.randrange(height // 8)
        r = random.randrange(*radii)
        draw.ellipse((x - r, y - r, x + r, y + r),
                     fill=tuple(random.randrange(256) for _ in range(3)))
    picture = small.filter(ImageFilter.GaussianBlur(blur)).resize((width, height), Image.BICUBIC)
    return Image.blend(picture, Image.effect_noise((width, height), 24).convert("RGB"), noise)
