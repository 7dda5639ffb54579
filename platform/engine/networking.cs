// Web requests and their upload and download handlers.
using System;
using System.Collections.Generic;
using System.Text;

namespace Umbel.Networking
{
    public class Receiver : IDisposable
    {
        public byte[] data { get; protected set; }
        public string text { get { return data == null ? null : Encoding.UTF8.GetString(data); } }
        public bool isDone { get; internal set; }

        public void Dispose() { }
    }

    public sealed class BufferReceiver : Receiver
    {
    }

    public sealed class TextureReceiver : Receiver
    {
        public Texture2D texture { get; internal set; }
    }

    public sealed class FileReceiver : Receiver
    {
        public FileReceiver(string path) { this.path = path; }

        public readonly string path;
        public bool removeFileOnAbort;
    }

    public sealed class AudioReceiver : Receiver
    {
        public AudioClip audioClip { get; internal set; }
    }

    public class Sender : IDisposable
    {
        public byte[] data { get; protected set; }
        public string contentType = "application/octet-stream";

        public void Dispose() { }
    }

    public sealed class RawSender : Sender
    {
        public RawSender(byte[] data) { this.data = data; }
    }

    // Decides whether a server's certificate is trusted.
    public class CertificateCheck : IDisposable
    {
        protected virtual bool ValidateCertificate(byte[] certificateData) { return false; }

        public void Dispose() { }
    }

    public sealed class WebForm
    {
        public readonly Dictionary<string, string> fields = new Dictionary<string, string>();

        public void AddField(string fieldName, string value) { fields[fieldName] = value; }
    }

    public sealed class WebRequestOperation : PendingOperation
    {
        public WebRequest webRequest { get; internal set; }
    }

    public sealed class WebRequest : IDisposable
    {
        public WebRequest(string url, string method) { this.url = url; this.method = method; }

        public string url;
        public string method;
        public int timeout;
        public Receiver downloadHandler;
        public Sender uploadHandler;
        public CertificateCheck certificateHandler;
        public long responseCode { get; private set; }
        public string error { get; private set; }
        public bool isDone { get; private set; }

        public static WebRequest Get(string uri) { return new WebRequest(uri, "GET") { downloadHandler = new BufferReceiver() }; }
        public static WebRequest Post(string uri, WebForm form) { return new WebRequest(uri, "POST") { downloadHandler = new BufferReceiver() }; }

        public void SetRequestHeader(string name, string value) { }

        // No network on this platform: the request finishes at once with an error.
        public WebRequestOperation SendWebRequest()
        {
            error = "no network on this platform";
            isDone = true;
            var op = new WebRequestOperation { webRequest = this };
            op.Finish();
            return op;
        }

        public void Abort() { }
        public void Dispose() { }
    }
}
