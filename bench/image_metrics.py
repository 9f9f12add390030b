"""Closeness of a reduced picture to its source: PSNR, PSNR after a slight
blur of both sides (Gaussian, sigma 1), and SSIM (Gaussian window, sigma
1.5, the usual constants), each over red, green and blue together; SSIM is
the mean of the three channels' means. Prints "psnr blurred_psnr ssim".

    python3 image_metrics.py source reduced
"""
import sys

import numpy as np
from PIL import Image


def gaussian_kernel(sigma):
    radius = int(3.5 * sigma + 0.5)
    x = np.arange(-radius, radius + 1, dtype=np.float64)
    k = np.exp(-(x * x) / (2 * sigma * sigma))
    return k / k.sum()


def blur(plane, kernel):
    """Separable convolution of a 2-D float plane, edges repeated."""
    r = len(kernel) // 2
    padded = np.pad(plane, ((0, 0), (r, r)), mode="edge")
    out = np.zeros_like(plane)
    for i, w in enumerate(kernel):
        out += w * padded[:, i:i + plane.shape[1]]
    padded = np.pad(out, ((r, r), (0, 0)), mode="edge")
    out = np.zeros_like(plane)
    for i, w in enumerate(kernel):
        out += w * padded[i:i + plane.shape[0], :]
    return out


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def ssim_plane(x, y, kernel):
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mx, my = blur(x, kernel), blur(y, kernel)
    sxx = blur(x * x, kernel) - mx * mx
    syy = blur(y * y, kernel) - my * my
    sxy = blur(x * y, kernel) - mx * my
    s = ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))
    return float(s.mean())


def main():
    a = np.asarray(Image.open(sys.argv[1]).convert("RGB"), dtype=np.float32)
    b = np.asarray(Image.open(sys.argv[2]).convert("RGB"), dtype=np.float32)
    if a.shape != b.shape:
        sys.exit("sizes differ: %s and %s" % (a.shape, b.shape))
    one = gaussian_kernel(1.0)
    blurred_a = np.stack([blur(a[..., c], one) for c in range(3)], axis=-1)
    blurred_b = np.stack([blur(b[..., c], one) for c in range(3)], axis=-1)
    window = gaussian_kernel(1.5)
    ssim = np.mean([ssim_plane(a[..., c], b[..., c], window) for c in range(3)])
    print("%.2f %.2f %.4f" % (psnr(a, b), psnr(blurred_a, blurred_b), ssim))


if __name__ == "__main__":
    main()
