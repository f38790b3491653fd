// A second shared library for the floor check's offending release: the release may carry one.
int vk_floor_extra (int x)
{
    return x + 1;
}
