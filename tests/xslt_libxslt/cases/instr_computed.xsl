<xsl:stylesheet xmlns:xsl="http://www.w3.org/1999/XSL/Transform" version="1.0" xmlns:q="urn:q" exclude-result-prefixes="q">
<xsl:template match="/">
  <out>
    <xsl:element name="{name(/*)}-el"><xsl:attribute name="a{1+1}">v</xsl:attribute></xsl:element>
    <xsl:element name="q:x"><xsl:attribute name="q:y">1</xsl:attribute></xsl:element>
    <xsl:element name="z" namespace="urn:z"/>
    <g><xsl:attribute name="lang" namespace="http://www.w3.org/XML/1998/namespace">en</xsl:attribute></g>
    <xsl:comment>a comment <xsl:value-of select="count(//*)"/></xsl:comment>
    <xsl:processing-instruction name="p">d <xsl:value-of select="1+1"/></xsl:processing-instruction>
  </out>
</xsl:template>
</xsl:stylesheet>
