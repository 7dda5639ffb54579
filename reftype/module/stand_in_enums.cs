// Stand-ins for enumeration type arguments: the registry writes every enumeration over the
// signed 32-bit integer as Int32Enum, and every one over the signed 64-bit integer as Int64Enum.
internal enum Int32Enum : int
{
    A = 0,
    B = 1,
}

internal enum Int64Enum : long
{
    A = 0,
    B = 1,
}
