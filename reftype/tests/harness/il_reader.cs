// Walks a method body's instructions and resolves the methods and fields they name.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Reflection.Emit;

namespace Tarn.Reftype.Harness
{
    internal static class IlReader
    {
        private static readonly Dictionary<short, OpCode> opcodes = LoadOpCodes();

        private static Dictionary<short, OpCode> LoadOpCodes()
        {
            var table = new Dictionary<short, OpCode>();
            foreach (var f in typeof(OpCodes).GetFields(BindingFlags.Public | BindingFlags.Static))
            {
                var op = (OpCode)f.GetValue(null);
                table[op.Value] = op;
            }
            return table;
        }

        private static int OperandSize(OpCode op, byte[] il, int at)
        {
            switch (op.OperandType)
            {
                case OperandType.InlineNone: return 0;
                case OperandType.ShortInlineBrTarget:
                case OperandType.ShortInlineI:
                case OperandType.ShortInlineVar: return 1;
                case OperandType.InlineVar: return 2;
                case OperandType.InlineI8:
                case OperandType.InlineR: return 8;
                case OperandType.InlineSwitch: return 4 + 4 * BitConverter.ToInt32(il, at);
                default: return 4;
            }
        }

        public struct Instruction
        {
            public OpCode op;
            public int token;  // for token operands
        }

        public static List<Instruction> Read(MethodBase method)
        {
            var body = method.GetMethodBody();
            var list = new List<Instruction>();
            if (body == null) return list;
            var il = body.GetILAsByteArray();
            int at = 0;
            while (at < il.Length)
            {
                short value = il[at];
                int width = 1;
                if (il[at] == 0xFE)
                {
                    value = (short)(0xFE00 | il[at + 1]);
                    width = 2;
                }
                OpCode op;
                if (!opcodes.TryGetValue(value, out op)) throw new InvalidOperationException("unknown opcode at " + at + " in " + method.Name);
                at += width;
                var ins = new Instruction { op = op };
                if (op.OperandType == OperandType.InlineMethod || op.OperandType == OperandType.InlineField ||
                    op.OperandType == OperandType.InlineType || op.OperandType == OperandType.InlineTok)
                {
                    ins.token = BitConverter.ToInt32(il, at);
                }
                at += OperandSize(op, il, at);
                list.Add(ins);
            }
            return list;
        }

        // The methods that a body calls or constructs, in order.
        public static List<MethodBase> Calls(MethodBase method)
        {
            var calls = new List<MethodBase>();
            foreach (var ins in Read(method))
            {
                if (ins.op == OpCodes.Call || ins.op == OpCodes.Callvirt || ins.op == OpCodes.Newobj)
                {
                    calls.Add(method.Module.ResolveMethod(ins.token));
                }
            }
            return calls;
        }

        // The static fields that a body reads, writes or takes the address of.
        public static List<FieldInfo> StaticFields(MethodBase method)
        {
            var fields = new List<FieldInfo>();
            foreach (var ins in Read(method))
            {
                if (ins.op == OpCodes.Ldsfld || ins.op == OpCodes.Stsfld || ins.op == OpCodes.Ldsflda)
                {
                    fields.Add(method.Module.ResolveField(ins.token));
                }
            }
            return fields;
        }
    }
}
