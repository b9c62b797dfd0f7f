/* Finds a block of a screenshot in a reference picture, pixel for pixel.
   Pictures are binary PPM (P6, 8-bit), as ImageMagick's convert writes them.
   Usage: block_search find REFERENCE.ppm BLOCK.ppm
            prints one line "x y" per place where the block occurs exactly,
            then "matches N"; status 0 when N is 1, 1 otherwise
          block_search equal A.ppm B.ppm
            status 0 when both have the same size and pixels; otherwise prints
            the number of differing pixels and status 1
   Status 2: usage or a picture that cannot be read. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct
{
    int width, height;
    unsigned char* rgb;
} Picture;

static int readNumber (FILE* f, int* value)
{
    int c = fgetc (f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#')
    {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = fgetc (f);
        c = fgetc (f);
    }
    if (c < '0' || c > '9')
        return 0;
    long n = 0;
    while (c >= '0' && c <= '9')
    {
        n = n * 10 + (c - '0');
        if (n > 100000)
            return 0;
        c = fgetc (f);
    }
    *value = (int) n;
    return 1;
}

static int readPicture (const char* path, Picture* p)
{
    FILE* f = fopen (path, "rb");
    if (f == NULL)
        return 0;
    int maxValue = 0;
    const int ok = fgetc (f) == 'P' && fgetc (f) == '6' && readNumber (f, &p->width) && readNumber (f, &p->height)
                && readNumber (f, &maxValue) && maxValue == 255 && p->width > 0 && p->height > 0;
    if (! ok)
    {
        fclose (f);
        return 0;
    }
    const size_t bytes = (size_t) p->width * (size_t) p->height * 3;
    p->rgb = malloc (bytes);
    const int read = p->rgb != NULL && fread (p->rgb, 1, bytes, f) == bytes;
    fclose (f);
    return read;
}

static int matchesAt (const Picture* ref, const Picture* block, int x, int y)
{
    const size_t row = (size_t) block->width * 3;
    for (int r = 0; r < block->height; ++r)
        if (memcmp (ref->rgb + (((size_t) (y + r) * (size_t) ref->width) + (size_t) x) * 3,
                    block->rgb + (size_t) r * row, row) != 0)
            return 0;
    return 1;
}

int main (int argc, char** argv)
{
    Picture a = { 0, 0, NULL }, b = { 0, 0, NULL };
    if (argc != 4 || (strcmp (argv[1], "find") != 0 && strcmp (argv[1], "equal") != 0))
    {
        fprintf (stderr, "usage: %s find|equal A.ppm B.ppm\n", argv[0]);
        return 2;
    }
    if (! readPicture (argv[2], &a) || ! readPicture (argv[3], &b))
    {
        fprintf (stderr, "cannot read %s or %s as binary PPM\n", argv[2], argv[3]);
        return 2;
    }

    if (strcmp (argv[1], "equal") == 0)
    {
        if (a.width != b.width || a.height != b.height)
        {
            printf ("sizes differ: %d x %d and %d x %d\n", a.width, a.height, b.width, b.height);
            return 1;
        }
        long differing = 0;
        for (size_t i = 0; i < (size_t) a.width * (size_t) a.height; ++i)
            differing += memcmp (a.rgb + i * 3, b.rgb + i * 3, 3) != 0;
        printf ("differing pixels %ld\n", differing);
        return differing == 0 ? 0 : 1;
    }

    int matches = 0;
    for (int y = 0; y + b.height <= a.height; ++y)
        for (int x = 0; x + b.width <= a.width; ++x)
            if (matchesAt (&a, &b, x, y))
            {
                printf ("%d %d\n", x, y);
                ++matches;
            }
    printf ("matches %d\n", matches);
    free (a.rgb);
    free (b.rgb);
    return matches == 1 ? 0 : 1;
}
