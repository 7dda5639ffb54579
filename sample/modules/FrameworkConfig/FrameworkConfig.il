// The framework's shared configuration. The module initializer (the <Module> type
// initializer) fills it in when the run time loads the module, before any other code of the
// game runs; every framework module reads it and refuses to work when it was not run.
.assembly extern mscorlib
{
  .publickeytoken = (B7 7A 5C 56 19 34 E0 89)
  .ver 4:0:0:0
}
.assembly FrameworkConfig
{
  .ver 1:0:0:0
}
.module FrameworkConfig.dll

.class public auto ansi abstract sealed beforefieldinit Tarn.Config.FrameworkSettings
       extends [mscorlib]System.Object
{
  // Set by the module initializer only.
  .field public static bool Configured
  .field public static string AppId
  .field public static string DefaultLanguage
  .field public static int32 LogLevel
  .field public static int32 TargetFrameRate

  .method public hidebysig static void RequireConfigured(string user) cil managed
  {
    .maxstack 8
    ldsfld bool Tarn.Config.FrameworkSettings::Configured
    brtrue.s done
    ldstr "FrameworkConfig was not initialised before "
    ldarg.0
    call string [mscorlib]System.String::Concat(string, string)
    newobj instance void [mscorlib]System.InvalidOperationException::.ctor(string)
    throw
  done:
    ret
  }
}

.method private hidebysig specialname rtspecialname static void .cctor() cil managed
{
  .maxstack 8
  ldstr "tarn-sample"
  stsfld string Tarn.Config.FrameworkSettings::AppId
  ldstr "en"
  stsfld string Tarn.Config.FrameworkSettings::DefaultLanguage
  ldc.i4.2
  stsfld int32 Tarn.Config.FrameworkSettings::LogLevel
  ldc.i4.s 60
  stsfld int32 Tarn.Config.FrameworkSettings::TargetFrameRate
  // Last, so that a reader that sees the flag also sees every value above.
  ldc.i4.1
  stsfld bool Tarn.Config.FrameworkSettings::Configured
  ret
}
